#!/usr/bin/env python3
"""Checks the library search paths (RPATH and RUNPATH) of every ELF file in the given folders.

usage: search_paths.py [--app DIR]... [--tests DIR]... [--install BUILD_DIR]

An application folder (--app, and the folder "cmake --install BUILD_DIR" lays out) may search
only its own folder ($ORIGIN) and the system's folders. A test folder (--tests) may also name
absolute folders (the build's application folder), never a relative one. An empty entry is the
working folder for the loader: it is refused everywhere, as is any other relative entry.
"""
import os
import re
import subprocess
import sys
import tempfile

SYSTEM = {'/lib', '/lib64', '/usr/lib', '/usr/lib64', '/lib/x86_64-linux-gnu', '/usr/lib/x86_64-linux-gnu'}
ORIGIN = re.compile(r'^\$(ORIGIN|\{ORIGIN\})(/.*)?$')
ENTRY = re.compile(r'\((RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.*)\]')


def elf_files(folder):
    """Programs and shared objects (not object files) under folder."""
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != 'CMakeFiles']
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, 'rb') as f:
                head = f.read(18)
            # e_type (little endian): 2 a program, 3 a shared object or position-independent program.
            if head[:4] == b'\x7fELF' and head[16:18] in (b'\x02\x00', b'\x03\x00'):
                yield path


def search_paths(path):
    out = subprocess.run(['readelf', '-d', '-W', path], capture_output=True, text=True, check=True).stdout
    return [(m.group(1), m.group(2)) for m in map(ENTRY.search, out.splitlines()) if m]


def faults(path, app):
    found = []
    for kind, value in search_paths(path):
        for entry in value.split(':'):
            if entry == '':
                fault = '%s has an empty entry (the working folder): "%s"' % (kind, value)
                if fault not in found:
                    found.append(fault)
            elif ORIGIN.match(entry):
                if app and entry not in ('$ORIGIN', '${ORIGIN}'):
                    found.append('%s entry "%s" leaves the application folder' % (kind, entry))
            elif not entry.startswith('/'):
                found.append('%s entry "%s" is relative to the working folder' % (kind, entry))
            elif app and os.path.normpath(entry) not in SYSTEM:
                found.append('%s entry "%s" is an absolute folder' % (kind, entry))
    return found


def check(folders):
    failed = checked = 0
    for folder, app in folders:
        if not os.path.isdir(folder):
            print('no folder %s' % folder)
            failed += 1
            continue
        for path in elf_files(folder):
            checked += 1
            for fault in faults(path, app):
                print('%s: %s' % (path, fault))
                failed += 1
    return failed, checked


def main(argv):
    folders, installs = [], []
    it = iter(argv)
    for flag in it:
        value = next(it, None)
        if value is None or flag not in ('--app', '--tests', '--install'):
            print(__doc__)
            return 2
        if flag == '--install':
            installs.append(value)
        else:
            folders.append((value, flag == '--app'))
    with tempfile.TemporaryDirectory() as scratch:
        for number, build in enumerate(installs):
            prefix = os.path.join(scratch, str(number))
            subprocess.run(['cmake', '--install', build, '--prefix', prefix], check=True,
                           stdout=subprocess.DEVNULL)
            folders.append((prefix, True))
        failed, checked = check(folders)
    print('%d ELF file(s) checked, %d fault(s)' % (checked, failed))
    if checked == 0:
        print('no ELF file found')
        return 1
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
