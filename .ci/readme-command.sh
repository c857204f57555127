#!/usr/bin/env bash
# .ci/readme-command.sh first|tests|install: prints a command of the README as it stands, for
# .ci/run to run exactly what a reader copies: the first and second ```sh blocks of the page (build
# and convert the sample; install the suite's packages, build and run every test), or the first
# block under "## Installing".
set -euo pipefail
readme="$(dirname "$0")/../README.md"
python3 - "$readme" "${1:?usage: $0 first|tests|install}" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
which = sys.argv[2]
if which == "install":
    text = text[text.index("\n## Installing\n"):]
blocks = re.findall(r"^```sh\n(.*?)^```$", text, re.S | re.M)
index = {"first": 0, "tests": 1, "install": 0}[which]
print(blocks[index], end="")
PY
