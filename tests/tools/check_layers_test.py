#!/usr/bin/env python3
"""tools/check_layers.py on small trees of its own."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layers.py")

TABLE = """# layer  uses
base
mid      base   # a comment
top      mid
side     base
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(text)


class CheckLayersTest(unittest.TestCase):
    def run_check(self, files, table=TABLE):
        with tempfile.TemporaryDirectory() as root:
            write(root, "cmake/layers.txt", table)
            for layer in ("base", "mid", "top", "side"):
                os.makedirs(os.path.join(root, layer), exist_ok=True)
            for path, text in files.items():
                write(root, path, text)
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
            return done.returncode, done.stdout.splitlines(), done.stderr

    def test_includes_down_the_table_pass(self):
        code, out, _ = self.run_check({
            "top/a.cpp": '#include "top/a.h"\n#include "mid/m.h"\n#include "base/b.h"\n#include "gen.h"\n',
            "side/deep/s.h": '#  include "base/b.h"\n#include <sys/system.h>\n#include <base/b.h>\n',
            "side/deep/t.h": '#include "s.h"\n#include "../../base/b.h"\n',
            "base/b.h": "#pragma once\n",
        })
        self.assertEqual(code, 0)
        self.assertEqual(out, ["check_layers: 7 includes follow cmake/layers.txt"])

    def test_every_spelling_of_an_upward_include_is_found(self):
        code, out, _ = self.run_check({
            "base/b.h": "#pragma once\n",
            "mid/m.h": "#pragma once\n",
            "top/a.h": "#pragma once\n",
            "mid/x.cpp": ('#include <top/a.h>\n#include "base/../top/a.h"\n#include "mid/../top/a.h"\n'
                          '#include "../top/a.h"\n#include "../../elsewhere.h"\n#include "base/b.h"\n'),
        })
        self.assertEqual(code, 1)
        self.assertEqual(out, [
            "mid/x.cpp:1: #include <top/a.h>: mid may not use top",
            'mid/x.cpp:2: #include "base/../top/a.h": mid may not use top',
            'mid/x.cpp:3: #include "mid/../top/a.h": mid may not use top',
            'mid/x.cpp:4: #include "../top/a.h": mid may not use top',
            'mid/x.cpp:5: #include "../../elsewhere.h": outside the source tree',
        ])

    def test_each_wrong_include_is_named_by_file_and_line(self):
        code, out, err = self.run_check({
            "mid/m.h": '#pragma once\n#include "base/b.h"\n#include "top/a.h"\n',
            "side/s.cpp": '#include "mid/m.h"\n',
            "base/b.cpp": '// #include "top/a.h", commented out\n#include "tests/t.h"\n',
            "top/notes.txt": '#include "side/s.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(out, [
            'base/b.cpp:2: #include "tests/t.h": not a layer',
            'mid/m.h:3: #include "top/a.h": mid may not use top',
            'side/s.cpp:1: #include "mid/m.h": side may not use mid',
        ])
        self.assertIn("3 of 4 includes", err)

    def test_a_table_with_a_cycle_is_refused(self):
        code, out, err = self.run_check({}, table="base   top\ntop    base\n")
        self.assertEqual(code, 2)
        self.assertEqual(out, [])
        self.assertIn("base uses top, which is not listed above it", err)


if __name__ == "__main__":
    unittest.main()
