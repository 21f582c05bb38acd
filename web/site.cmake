# Lays out the web page's folder SITE: the page's own files from SOURCE/web, the bundled input
# and prime lists, the terminal element from the page's npm packages, and the programs built
# for the browser under PROGRAMS. Run by the web_site target (cmake -P).
file(MAKE_DIRECTORY ${SITE})
file(COPY ${SOURCE}/web/index.html ${SOURCE}/web/page.css ${SOURCE}/web/page.js
          ${SOURCE}/web/worker.js ${SOURCE}/web/shown.js
     DESTINATION ${SITE})
file(COPY ${SOURCE}/examples/nsin.fil ${SOURCE}/examples/primes.fil DESTINATION ${SITE})
set(xterm ${SOURCE}/web/node_modules/@xterm/xterm)
if(EXISTS ${xterm})
  file(COPY ${xterm}/lib/xterm.mjs ${xterm}/css/xterm.css DESTINATION ${SITE})
else()
  message(WARNING "web/node_modules has no @xterm/xterm (npm ci in web/): the mersenne page "
                  "has no terminal element")
endif()
foreach(program IN ITEMS factor/factor mersenne/mersenne primegen/primegen demos/powdemo
                        demos/repdemo)
  file(COPY ${PROGRAMS}/programs/${program}.js ${PROGRAMS}/programs/${program}.wasm
       DESTINATION ${SITE})
endforeach()
file(COPY ${PROGRAMS}/factor-threads/factor/factor-threads.js
          ${PROGRAMS}/factor-threads/factor/factor-threads.wasm
          ${PROGRAMS}/factor-threads/factor/factor-threads.worker.js
     DESTINATION ${SITE})
