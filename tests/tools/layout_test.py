#!/usr/bin/env python3
"""tools/layout against a patched copy of the tree: the copy as it is passes,
and each include below, added to a real file of the copy, is refused or let
through as the layout rules say.
    layout_test.py <source root>
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (folder of the file that gets the include, the include, whether tools/layout
# refuses it); the folder's first source file is patched.
CASES = [
    ("store", '"client/records/ClientRecords.h"', True),  # store -> client
    ("base/logging", '"store/VksLib.h"', True),  # base -> store
    ("base/os", '"base/logging/Logger.h"', True),  # the OS layer stands alone
    ("base/os", '"../logging/Logger.h"', True),  # the same, relative to the file
    ("client/net", '"client/session/ZELLibData.h"', True),  # net -> session
    ("client/net", '"store/VksLib.h"', True),  # net -> store
    ("client/records", '"client/replies/ResponseParser.h"', True),  # records -> replies
    ("client/session", '"client/requests/RequestData.h"', True),  # session -> requests
    ("client/requests", '"client/ZELLibImpl.h"', True),  # requests -> the face
    ("dispatch", '"store/VksLib.h"', True),  # dispatch -> store
    ("dispatch", '"client/session/StatusCodes.h"', True),  # dispatch -> client
    ("base/platform", '"tests/support/LogLocks.h"', True),  # no library folder holds it
    ("client/replies", '"client/session/ZELLibData.h"', False),
    ("base/xml", '"base/platform/PlatformUtils.h"', False),
    ("base/xml", '"XMLParser.h"', False),  # its own folder, beside the file
    ("store", '"ZELLib.h"', False),  # the public header
    ("client", '"dispatch/DispatchLib.h"', False),  # the face uses every folder
    ("dispatch", '"no/such/header.h"', False),  # not in the tree: not judged
]

LIBRARY = ("include", "base", "store", "client", "dispatch")
# A file of the tree that no library folder holds.
OUTSIDE = os.path.join("tests", "support", "LogLocks.h")


def run(copy, files):
    return subprocess.run([os.path.join(copy, "tools", "layout"), "--root", copy] + files,
                          capture_output=True, text=True)


def main(source):
    failures = 0
    with tempfile.TemporaryDirectory() as copy:
        for folder in LIBRARY:
            shutil.copytree(os.path.join(source, folder), os.path.join(copy, folder))
        os.makedirs(os.path.dirname(os.path.join(copy, OUTSIDE)))
        shutil.copy2(os.path.join(source, OUTSIDE), os.path.join(copy, OUTSIDE))
        os.mkdir(os.path.join(copy, "tools"))
        for name in ("layout", "layout.rules"):
            shutil.copy2(os.path.join(source, "tools", name), os.path.join(copy, "tools"))
        sources = sorted(os.path.relpath(os.path.join(folder, name), copy)
                         for top in LIBRARY
                         for folder, _, names in os.walk(os.path.join(copy, top))
                         for name in names if name.endswith((".c", ".cpp", ".h")))
        result = run(copy, sources)
        if result.returncode != 0:
            print("the unpatched copy is refused:\n" + result.stdout + result.stderr)
            failures += 1
        for folder, include, refused in CASES:
            path = next(p for p in sources if p.endswith(".cpp") and os.path.dirname(p) == folder)
            with open(os.path.join(copy, path), encoding="utf-8") as text:
                original = text.read()
            with open(os.path.join(copy, path), "w", encoding="utf-8") as text:
                text.write(original + "#include " + include + "\n")
            result = run(copy, [path])
            with open(os.path.join(copy, path), "w", encoding="utf-8") as text:
                text.write(original)
            if (result.returncode != 0) != refused or (refused and path not in result.stdout):
                print(f"{path} including {include}: expected {'refusal' if refused else 'pass'}, "
                      f"got status {result.returncode}\n{result.stdout}{result.stderr}")
                failures += 1
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} layout checks as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
