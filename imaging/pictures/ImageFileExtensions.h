#pragma once

#include <QString>

namespace tessivo::imaging {

// The dotted, lower-case extensions opened as image or e-book page sources
// (image conversion, comic-book pages): the installed image readers'
// extensions, then the fixed list. Built once per process: a decoder
// installed later does not change what a running program offers.
QString GetImageFileExtensions();

} // namespace tessivo::imaging
