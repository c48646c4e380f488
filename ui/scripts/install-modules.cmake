# The page's packages from the lock file: `npm ci`, unless they were installed
# from this very lock file already (scripts/setup installs them before the
# first build; installing them twice costs most of a fresh build's time).
#   cmake -DNPM=<npm> -DPAGE=<ui folder> -P install-modules.cmake
set(installed ${PAGE}/node_modules/.package-lock.json)
if(EXISTS ${installed}
   AND NOT ${PAGE}/package-lock.json IS_NEWER_THAN ${installed}
   AND NOT ${PAGE}/package.json IS_NEWER_THAN ${installed})
  return()
endif()
message(STATUS "Installing the page's packages (npm ci)")
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${PAGE} COMMAND_ERROR_IS_FATAL ANY)
