// A beautifier that never ends: the formatter must interrupt it.
function js_beautify(text) {
    for (;;) {
    }
}
