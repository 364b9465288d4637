# Lays out the shell's browser-test page: its module, its wasm and a page with #root.
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-shell-page.js ${DIST}/shell.js)
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-shell-page.wasm ${DIST}/shell.wasm)
file(WRITE ${DIST}/index.html
"<!doctype html>
<html lang=\"en\">
  <head><meta charset=\"UTF-8\" /><title>Mirelo Studio</title></head>
  <body>
    <div id=\"root\"></div>
    <script>
      window.__alerts = [];
      window.alert = (text) => window.__alerts.push(String(text));
    </script>
    <script type=\"module\">
      import create from '/shell.js';
      create({ locateFile: (p) => p.endsWith('.wasm') ? '/shell.wasm' : p });
    </script>
  </body>
</html>
")
file(TOUCH ${DIST}/.stamp)
