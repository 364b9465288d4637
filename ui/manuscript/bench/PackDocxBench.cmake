# Lays out the Word export benchmark's page: its module, its wasm and a page that loads them.
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-docx-bench.js ${DIST}/bench.js)
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-docx-bench.wasm ${DIST}/bench.wasm)
file(WRITE ${DIST}/index.html
"<!doctype html>
<html lang=\"en\">
  <head><meta charset=\"UTF-8\" /><title>Word export benchmark</title></head>
  <body>
    <script type=\"module\">
      import create from '/bench.js';
      create({ locateFile: (p) => p.endsWith('.wasm') ? '/bench.wasm' : p }).then((m) => {
        window.docxBench = m.docxBench;
        window.mireloReady = true;
      });
    </script>
  </body>
</html>
")
file(TOUCH ${DIST}/.stamp)
