#!/usr/bin/env python3
"""Lists the functions of the C and C++ sources longer than a limit, longest first.

    tools/function_lengths.py [--limit N] [DIR_OR_FILE...]   (default: 60 lines, the whole tree)

A function is a brace block at namespace, class or file level whose head ends in ')' (with
perhaps const, noexcept, override, a trailing return type or a constructor's initialiser list
after it); its length runs from the line of its name to the line of its closing brace. Comments,
strings and preprocessor lines are blanked first, so braces inside them do not count. Lambdas and
local classes count as part of the function around them. A rough reading, not a parser: enough
to keep functions short, not to prove it."""
import argparse
import os
import re
import sys

SOURCES = (".c", ".cpp", ".h")
SKIP_DIRS = {"build", ".git", "corpus", "golden", "fixtures"}
NOT_FUNCTIONS = re.compile(r"^\s*(namespace|class|struct|union|enum|extern|if|for|while|switch|"
                           r"do|else|try|catch|return)\b|=\s*$|\[\s*[^\]]*\]\s*\(")


def blank(text):
    """Comments, string and character literals and preprocessor lines as spaces, lines kept."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#" or (line_start and text[i:].lstrip(" \t").startswith("#")
                                       and c in " \t"):
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        m = re.match(r'R"([^(\s]*)\(', text[i:i + 20])
        if m:
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def functions(path):
    text = blank(open(path, encoding="utf-8", errors="replace").read())
    found = []
    stack = []  # for each open brace: ("scope" | "function" | "other", name, first line)
    head_start = 0
    for i, c in enumerate(text):
        if c in ";}{" and c != "{":
            if c == "}" and stack:
                kind, name, first = stack.pop()
                if kind == "function":
                    last = text.count("\n", 0, i) + 1
                    found.append((last - first + 1, name, first))
            head_start = i + 1
            continue
        if c != "{":
            continue
        inside_function = any(k != "scope" for k, _, _ in stack)
        head = text[head_start:i]
        if inside_function:
            stack.append(("other", "", 0))
        elif re.search(r"^\s*(namespace|class|struct|union|extern)\b", head) or head.strip() == "":
            stack.append(("scope", "", 0))
        else:
            # The head up to the parameter list: drop an initialiser list and what follows ')'.
            core = re.split(r"\)\s*:(?!:)", head, maxsplit=1)[0]
            m = re.search(r"([~\w:<>]+(?:operator\s*[^\s(]+)?)\s*\($", core.split("(")[0] + "(")
            looks = (re.search(r"\)[\s\w:&*<>,\->]*$", head) or re.search(r"\)\s*:", head))
            if looks and m and not NOT_FUNCTIONS.search(head.strip()):
                first = text.count("\n", 0, head_start + len(head) - len(head.lstrip())) + 1
                stack.append(("function", m.group(1), first))
            else:
                stack.append(("scope" if re.search(r"\b(class|struct|union)\b", head) else "other",
                              "", 0))
        head_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=60)
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = args.paths or [root]
    files = []
    for p in paths:
        if os.path.isfile(p):
            files.append(p)
            continue
        for d, dirs, names in os.walk(p):
            dirs[:] = sorted(x for x in dirs if x not in SKIP_DIRS)
            files += [os.path.join(d, x) for x in sorted(names) if x.endswith(SOURCES)]
    rows = []
    for f in files:
        for length, name, line in functions(f):
            if length > args.limit:
                rows.append((length, os.path.relpath(f, root), line, name))
    for length, f, line, name in sorted(rows, key=lambda r: (-r[0], r[1], r[2])):
        print(f"{length:5d}  {f}:{line}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
