#!/usr/bin/env python3
"""Checks that each given program or library was optimised as one unit at link time.

usage: lto_units.py FILE...

A link-time optimised file's debug information holds the units the link compiled ("GNU GIMPLE"
producers) beside those of the sources; a linker that cannot read the compiler's intermediate
code links the objects' ordinary code and leaves none.
"""
import subprocess
import sys

failures = 0
for path in sys.argv[1:]:
    info = subprocess.run(['readelf', '--debug-dump=info', path], capture_output=True, text=True,
                          check=True).stdout
    producers = [line for line in info.splitlines() if 'DW_AT_producer' in line]
    linked = sum('GNU GIMPLE' in line for line in producers)
    print('%s: %d units, %d compiled at link time' % (path, len(producers), linked))
    if not linked:
        failures += 1
        print('%s: not optimised at link time' % path)
sys.exit(1 if failures else 0)
