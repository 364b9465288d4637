# Lays out the services test page: its module, its wasm and a page that starts it. A query
# "?host" installs a stand-in for the desktop host's bridge object before the module starts.
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-services-page.js ${DIST}/services.js)
file(COPY_FILE ${BUILD_DIR}/mirelo-ui-services-page.wasm ${DIST}/services.wasm)
file(COPY_FILE ${SOURCE_DIR}/stand_in_host.js ${DIST}/stand_in_host.js)
file(WRITE ${DIST}/index.html
"<!doctype html>
<html lang=\"en\">
  <head><meta charset=\"UTF-8\" /><title>Services</title></head>
  <body>
    <script>
      window.__reports = [];
      window.__report = (key, value) => window.__reports.push(key + '=' + value);
    </script>
    <script src=\"/stand_in_host.js\"></script>
    <script type=\"module\">
      import create from '/services.js';
      create({ locateFile: (p) => p.endsWith('.wasm') ? '/services.wasm' : p });
    </script>
  </body>
</html>
")
file(TOUCH ${DIST}/.stamp)
