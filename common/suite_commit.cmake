# Run at every build (cmake -P): writes OUTPUT, a header naming the git commit the source tree
# SOURCE_DIR stands at and whether it holds changes not yet committed. The header is rewritten
# only when that changes, so an incremental build recompiles nothing for it. Without git
# (GIT empty), outside a work tree of its own (a tarball, even one unpacked inside another
# repository) or before the first commit, it names no commit.
set(commit "")
set(modified 0)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT failed AND EXISTS "${top}")
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=10 HEAD
                    OUTPUT_VARIABLE head RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed)
      set(commit "${head}")
      # Tracked files only: the build folders in the tree are not changes to the source.
      # --no-optional-locks: a build must not hold the index lock against the user's git.
      execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}"
                              status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND NOT changes STREQUAL "")
        set(modified 1)
      endif()
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT
"// Generated at build time by suite_commit.cmake; do not edit.
#define QORVENT_COMMIT \"${commit}\"
#define QORVENT_MODIFIED ${modified}
")
