#!/bin/sh
# What the rich-text editor adds to the interface's wasm, brotli-compressed (quality 11):
# two pages linked with the interface's flags against the built platform library, one
# without and one with the editor and all its commands.
#   e2e/bench/richtext_size.sh <build-dir>     (after `cmake --build <build-dir> --target ui_wasm`)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
out=$(mktemp -d)
flags="-Oz -flto -fno-exceptions -fno-rtti -DEMSCRIPTEN_HAS_UNBOUND_TYPE_NAMES=0 -std=c++20 -I$root/ui -isystem $build/ui-wasm/third_party -DJSON_NOEXCEPTION=1"
link="-Oz -flto -fno-exceptions -fno-rtti --bind -sENVIRONMENT=web -sMODULARIZE=1 -sEXPORT_ES6=1 -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sDYNAMIC_EXECUTION=0 -sASSERTIONS=0"
for page in without_editor with_editor; do
  em++ $flags -c "$here/richtext_size/$page.cpp" -o "$out/$page.o"
  em++ $link "$out/$page.o" -o "$out/$page.js" "$build/ui-wasm/platform/libmirelo_ui_platform.a"
done
node -e "
const z = require('zlib'), fs = require('fs');
const br = (f) => z.brotliCompressSync(fs.readFileSync(f), { params: { [z.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const a = br('$out/without_editor.wasm'), b = br('$out/with_editor.wasm');
const ja = br('$out/without_editor.js'), jb = br('$out/with_editor.js');
console.log('wasm brotli: without ' + a + ' B, with ' + b + ' B, added ' + (b - a) + ' B; glue JS added ' + (jb - ja) + ' B');
"
rm -rf "$out"
