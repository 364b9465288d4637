# Lays out the board canvas's test page: its module, its wasm, the stylesheet it needs and a page.
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-canvas-page.js ${DIST}/canvas.js)
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-canvas-page.wasm ${DIST}/canvas.wasm)
file(READ ${STYLES_DIR}/00-base.css base)
file(READ ${STYLES_DIR}/70-blueprint.css board)
file(WRITE ${DIST}/canvas.css "${base}${board}")
file(WRITE ${DIST}/index.html
"<!doctype html>
<html lang=\"en\">
  <head><meta charset=\"UTF-8\" /><title>Board canvas</title><link rel=\"stylesheet\" href=\"/canvas.css\"></head>
  <body>
    <div id=\"root\"></div>
    <script>
      window.mireloBoard = () => { window.mireloBoardFn(); return JSON.parse(window.mireloBoardJson); };
    </script>
    <script type=\"module\">
      import create from '/canvas.js';
      create({ locateFile: (p) => p.endsWith('.wasm') ? '/canvas.wasm' : p });
    </script>
  </body>
</html>
")
file(TOUCH ${DIST}/.stamp)
