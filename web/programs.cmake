# The five programs linked for the browser (emscripten): each is a script and its WebAssembly
# file that a Web Worker of the page loads (web/worker.js). The program runs as it does on a
# host: main() with its arguments, its files in the virtual file system the worker fills and
# reads, its standard output and error through the worker's terminal devices; the run ends
# with the program's exit status, after its exit steps (EXIT_RUNTIME).
set(web_link_options
    -sEXIT_RUNTIME=1
    -sFORCE_FILESYSTEM=1
    -sEXPORTED_RUNTIME_METHODS=FS
    -sALLOW_MEMORY_GROWTH=1
    -sENVIRONMENT=worker)
foreach(program IN ITEMS factor mersenne primegen powdemo repdemo)
  target_link_options(${program} PRIVATE ${web_link_options})
endforeach()

# factor with threads: its workers are the browser's threads, started from a pool made when the
# program loads (a thread cannot be started later while main() waits for it), one for each CPU
# the browser reports and one for the reader of the input list, as many as factor's default
# number of jobs asks for. Only a cross-origin isolated page can load it.
if(NUMTOOLKIT_WEB_THREADS)
  set_target_properties(factor PROPERTIES OUTPUT_NAME factor-threads)
  target_link_options(factor PRIVATE -pthread "-sPTHREAD_POOL_SIZE=navigator.hardwareConcurrency+1"
                      -sDEFAULT_PTHREAD_STACK_SIZE=1048576)
endif()
