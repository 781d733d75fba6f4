#!/usr/bin/env python3
"""Writes, for each interface named, a class that derives from it and answers every method of
it and of its bases (IUnknown aside) with E_NOTIMPL, read from the pinned SDK's WebView2.h.
The stand-in's objects derive from these and override what they do.

usage: make_stubs.py WebView2.h OUT.h Interface...
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[^"]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;',
                    re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def main():
    header, out, *names = sys.argv[1:]
    text = open(header, encoding='utf-8').read()
    interfaces = {}
    for name, base, body in INTERFACE.findall(text):
        methods = [(m, ' '.join(COMMENT.sub('', args).split())) for m, args in METHOD.findall(body)]
        interfaces[name] = (base, methods)
    lines = ['// Made by make_stubs.py from the SDK header: every method answers E_NOTIMPL.',
             '#pragma once', '#include "standin_api.h"', '']
    for name in names:
        if name not in interfaces:
            sys.exit(f'make_stubs.py: {name} is not in {header}')
        chain = []
        current = name
        while current in interfaces:
            chain.append(current)
            current = interfaces[current][0]
        if current != 'IUnknown':
            sys.exit(f'make_stubs.py: {name} does not derive from IUnknown')
        lines.append(f'class {name}Stub : public {name} {{')
        lines.append('public:')
        for interface in reversed(chain):
            for method, args in interfaces[interface][1]:
                # Parameter names dropped: the stubs use none.
                params = []
                for param in ([] if args.strip() in ('', 'void') else args.split(',')):
                    param = param.strip()
                    params.append(re.sub(r'\b(\w+)$', '', param).strip() if re.search(r'[\w\*]\s*\b\w+$', param) and len(param.split()) > 1 or '*' in param else param)
                lines.append(f'    HRESULT STDMETHODCALLTYPE {method}({", ".join(params)}) override '
                             '{ return E_NOTIMPL; }')
        lines.append('};')
        lines.append('')
    open(out, 'w', encoding='utf-8').write('\n'.join(lines))


if __name__ == '__main__':
    main()
