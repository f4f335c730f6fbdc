#!/usr/bin/env python3
"""Checks that each part of src/ includes only the parts it may use.

The arrows run one way (README, "How it works"): nothing window-free knows
the frame or window/, the helper reaches the window's side only through the
request and reply it shares with it, and scale/ and text/ stand alone.
Prints each include against them and exits 1; silent and 0 when all hold.
"""
import pathlib
import re
import sys

# The parts each part may include, besides itself; a header named whole
# stands for that header alone.
MAY_USE = {
    "window": {"batch", "decode", "encode", "scale", "text"},
    "batch": {"decode", "encode", "scale", "text"},
    "decode": {"scale", "text"},
    "helper": {"scale", "text", "decode/DecodeRequest.h", "decode/DecodeReply.h",
               "decode/DecoderLimits.h", "decode/Animation.h"},
    "encode": {"scale", "text"},
    "scale": set(),
    "text": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    wrong = []
    for part, allowed in MAY_USE.items():
        for path in sorted((src / part).iterdir()):
            if path.suffix not in (".h", ".cpp"):
                continue
            for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
                folder = name.split("/")[0] if "/" in name else ""
                if folder == part or folder in allowed or name in allowed:
                    continue
                wrong.append(f"{path}: includes \"{name}\", which {part}/ may not use")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
