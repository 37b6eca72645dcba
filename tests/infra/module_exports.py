#!/usr/bin/env python3
"""Checks that a module exports exactly the given functions and no other.

usage: module_exports.py NM MODULE FUNCTION...

Every function symbol (code, weak or indirect) the module's dynamic symbol table defines is
listed by "NM -D --defined-only"; the set must be the functions named.
"""
import subprocess
import sys


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm, module, wanted = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    listing = subprocess.run([nm, '-D', '--defined-only', module], capture_output=True, text=True)
    if listing.returncode != 0:
        print('%s failed on %s: %s' % (nm, module, listing.stderr.strip()), file=sys.stderr)
        return 1
    functions = set()
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in ('T', 't', 'W', 'i'):
            functions.add(fields[2])
    extra, missing = sorted(functions - wanted), sorted(wanted - functions)
    for name in extra:
        print('exported, not an entry point: %s' % name)
    for name in missing:
        print('entry point not exported: %s' % name)
    if extra or missing:
        return 1
    print('%s exports %d functions: %s' % (module, len(functions), ', '.join(sorted(functions))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
