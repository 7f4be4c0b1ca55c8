#!/usr/bin/env python3
"""Generates core/unicode/unicode_tables.cpp from the Unicode Character Database.

zelm lower-cases, upper-cases and classifies text identically on Linux and
Windows because both builds compile the same tables. This script makes them
from the files of Debian's `unicode-data` package (/usr/share/unicode):

  UnicodeData.txt            general category (Nd, Nl, No = numeric) and the
                             simple case mappings
  SpecialCasing.txt          the unconditional full case mappings (ß -> SS,
                             İ -> i̇, ...); conditional and language-specific
                             lines are skipped, Final_Sigma is done in code
  PropList.txt               White_Space
  DerivedCoreProperties.txt  Alphabetic, Cased, Case_Ignorable

The output is committed, so building zelm never needs the data files. Run it
by hand after the data changes:

  python3 tools/unicode/gen_unicode_tables.py            # rewrite the file
  python3 tools/unicode/gen_unicode_tables.py --check    # exit 1 if stale

--check exits with 77 (skipped) when the installed data is of another Unicode
version than the committed file, so a machine with newer data does not fail
the test suite; regenerating is then a deliberate step.

Table shapes (declared in core/unicode/unicode_tables.h):
  * properties: the code space cut into maximal intervals of equal property
    bits; each entry packs the interval's first code point (<< 8) with its
    bits, so a lookup is one binary search over sorted 32-bit words;
  * single-code-point case mappings: runs of code points with the same
    distance to their mapping, spaced 1 or 2 apart (Latin Extended-A
    alternates upper and lower case), so a lookup is one binary search;
  * multi-code-point case mappings: a short sorted list, up to three code
    points each.
"""

import argparse
import os
import re
import sys

DEFAULT_UCD = "/usr/share/unicode"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_OUT = os.path.join(REPO, "core", "unicode", "unicode_tables.cpp")

MAX_CP = 0x10FFFF
# Bit values; must match the constants in core/unicode/unicode_tables.h.
BITS = {
    "White_Space": 1 << 0,
    "Alphabetic": 1 << 1,
    "Numeric": 1 << 2,
    "Cased": 1 << 3,
    "Case_Ignorable": 1 << 4,
}
NUMERIC_CATEGORIES = {"Nd", "Nl", "No"}
MAX_FULL_MAPPING = 3
EXIT_SKIPPED = 77


def fail(msg):
    sys.stderr.write("gen_unicode_tables: " + msg + "\n")
    sys.exit(2)


def data_lines(path):
    """Yields the fields of every non-comment line, split at ';' and stripped."""
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    return m.group(1) if m else None


def parse_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    cp = int(text, 16)
    return cp, cp


def read_unicode_data(path):
    """Returns (numeric code points, simple lower map, simple upper map)."""
    numeric = set()
    lower, upper = {}, {}
    range_start = None
    for f in data_lines(path):
        cp, name, category = int(f[0], 16), f[1], f[2]
        if name.endswith(", First>"):
            range_start = cp
            continue
        if name.endswith(", Last>"):
            if range_start is None:
                fail("range end without start at %04X" % cp)
            cps = range(range_start, cp + 1)
            range_start = None
        else:
            cps = [cp]
        for c in cps:
            if category in NUMERIC_CATEGORIES:
                numeric.add(c)
            if f[12]:
                upper[c] = [int(f[12], 16)]
            if f[13]:
                lower[c] = [int(f[13], 16)]
    return numeric, lower, upper


def read_special_casing(path, lower, upper):
    """Overrides the simple maps with SpecialCasing's unconditional lines."""
    for f in data_lines(path):
        # code; lower; title; upper; [conditions;]
        conditions = f[4] if len(f) > 4 else ""
        if conditions:
            continue  # Final_Sigma is handled in code; the rest is per language
        cp = int(f[0], 16)
        for target, field in ((lower, f[1]), (upper, f[3])):
            mapped = [int(x, 16) for x in field.split()]
            if len(mapped) > MAX_FULL_MAPPING:
                fail("mapping of %04X longer than %d" % (cp, MAX_FULL_MAPPING))
            if mapped == [cp]:
                target.pop(cp, None)
            else:
                target[cp] = mapped


def read_properties(path, wanted, bits):
    found = set()
    for f in data_lines(path):
        if f[1] in wanted:
            first, last = parse_range(f[0])
            for c in range(first, last + 1):
                bits[c] = bits.get(c, 0) | BITS[f[1]]
            found.add(f[1])
    missing = set(wanted) - found
    if missing:
        fail("%s lacks %s" % (path, ", ".join(sorted(missing))))


def property_intervals(bits):
    """The code space as (first, bits) of maximal intervals, starting at 0."""
    out = []
    current = None
    for c in range(MAX_CP + 1):
        b = bits.get(c, 0)
        if b != current:
            out.append((c, b))
            current = b
    return out


def case_runs(mapping):
    """Splits single-code-point mappings into runs (first, count, stride, delta)."""
    singles = sorted((c, m[0]) for c, m in mapping.items() if len(m) == 1)
    runs = []
    for c, m in singles:
        delta = m - c
        if runs:
            first, count, stride, d = runs[-1]
            last = first + (count - 1) * stride
            step = c - last
            if d == delta and count < 0xFFFF and (
                    (count == 1 and step in (1, 2)) or (count > 1 and step == stride)):
                runs[-1] = (first, count + 1, step, d)
                continue
        runs.append((c, 1, 1, delta))
    return runs


def multi_mappings(mapping):
    return sorted((c, m) for c, m in mapping.items() if len(m) > 1)


def hex_cp(c):
    return "0x%04X" % c


def wrap(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(items[i:i + per_line]))
    return "\n".join(lines)


def render(version, intervals, lower, upper):
    props = ["0x%08X," % ((first << 8) | b) for first, b in intervals]

    def runs_block(name, mapping):
        runs = case_runs(mapping)
        items = ["{%s, %d, %d, %d}," % (hex_cp(f), n, s, d) for f, n, s, d in runs]
        return ("const CaseRun %s[] = {\n%s\n};\n"
                "const std::size_t %sCount = %d;\n" % (name, wrap(items, 3), name, len(runs)))

    def multi_block(name, mapping):
        entries = multi_mappings(mapping)
        items = []
        for c, m in entries:
            padded = m + [0] * (MAX_FULL_MAPPING - len(m))
            items.append("{%s, {%s}}," % (hex_cp(c), ", ".join(hex_cp(x) for x in padded)))
        return ("const MultiCase %s[] = {\n%s\n};\n"
                "const std::size_t %sCount = %d;\n" % (name, wrap(items, 2), name, len(entries)))

    return (
        "// Generated by tools/unicode/gen_unicode_tables.py from the Unicode %s\n"
        "// Character Database (UnicodeData.txt, SpecialCasing.txt, PropList.txt,\n"
        "// DerivedCoreProperties.txt). Do not edit; run the script instead.\n"
        "// clang-format off\n"
        "#include \"core/unicode/unicode_tables.h\"\n"
        "\n"
        "namespace zelm::unicode::detail {\n"
        "\n"
        "const char kTablesVersion[] = \"%s\";\n"
        "\n"
        "const std::uint32_t kPropertyIntervals[] = {\n%s\n};\n"
        "const std::size_t kPropertyIntervalsCount = %d;\n"
        "\n%s\n%s\n%s\n%s\n"
        "}  // namespace zelm::unicode::detail\n"
    ) % (version, version, wrap(props, 6), len(props),
         runs_block("kLowerRuns", lower), multi_block("kLowerMulti", lower),
         runs_block("kUpperRuns", upper), multi_block("kUpperMulti", upper))


def generated_version(text):
    m = re.search(r'kTablesVersion\[\] = "([^"]*)"', text)
    return m.group(1) if m else None


def generate(ucd):
    files = {name: os.path.join(ucd, name) for name in (
        "UnicodeData.txt", "SpecialCasing.txt", "PropList.txt", "DerivedCoreProperties.txt")}
    for path in files.values():
        if not os.path.isfile(path):
            fail("missing %s (Debian package unicode-data)" % path)
    version = file_version(files["DerivedCoreProperties.txt"])
    if not version or version != file_version(files["PropList.txt"]):
        fail("PropList.txt and DerivedCoreProperties.txt differ in version")

    numeric, lower, upper = read_unicode_data(files["UnicodeData.txt"])
    read_special_casing(files["SpecialCasing.txt"], lower, upper)
    bits = {c: BITS["Numeric"] for c in numeric}
    read_properties(files["PropList.txt"], {"White_Space"}, bits)
    read_properties(files["DerivedCoreProperties.txt"],
                    {"Alphabetic", "Cased", "Case_Ignorable"}, bits)
    return render(version, property_intervals(bits), lower, upper)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ucd", default=DEFAULT_UCD, help="folder of the UCD files")
    ap.add_argument("--out", default=DEFAULT_OUT, help="file to write or check")
    ap.add_argument("--check", action="store_true",
                    help="compare with the existing file instead of writing it")
    args = ap.parse_args()

    text = generate(args.ucd)
    if args.check:
        try:
            with open(args.out, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            fail("cannot read %s: %s" % (args.out, e))
        have, want = generated_version(current), generated_version(text)
        if have and have != want:
            sys.stderr.write("gen_unicode_tables: %s is Unicode %s, the data here is %s;"
                             " not compared\n" % (args.out, have, want))
            return EXIT_SKIPPED
        if current != text:
            sys.stderr.write("gen_unicode_tables: %s is out of date; run %s\n"
                             % (args.out, os.path.relpath(__file__, REPO)))
            return 1
        return 0
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
