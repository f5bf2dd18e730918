#!/usr/bin/env python3
"""Writes the corpus files whose expectations an outside oracle gives
(printf %.15G, babel, datetime, node, iconv) into tests/vbscript/corpus, or
with --check compares them with the files there and fails on any drift."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

GENERATORS = ["operators", "gen_numbers", "gen_locale", "dates", "regexp", "textfiles"]


def load(name):
    import importlib.util
    spec = importlib.util.spec_from_file_location(name, os.path.join(HERE, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    check = "--check" in sys.argv
    corpus = os.path.join(HERE, "..", "corpus")
    drift = []
    count = 0
    for name in GENERATORS:
        for path, data in load(name).generate():
            count += 1
            target = os.path.join(corpus, path)
            if check:
                try:
                    with open(target, "rb") as f:
                        have = f.read()
                except OSError:
                    have = None
                if have != data:
                    drift.append(path)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data)
    if drift:
        print("generated files differ from the checked-in ones (run tests/vbscript/gen/generate.py):")
        for p in drift:
            print("  " + p)
        return 1
    print("%d files %s" % (count, "match" if check else "written"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
