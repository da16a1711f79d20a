# Turns the SDK's WebView2LoaderStatic.lib (MSVC objects) into an archive GNU ld links cleanly:
#   cmake -DAR=... -DOBJCOPY=... -DIN=WebView2LoaderStatic.lib -DOUT=libwebview2loader.a -P prepare_loader.cmake
# Its interface IDs become local: MSVC emits them as selectany COMDATs named .rdata, g++ as
# .rdata$IID_..., and ld does not merge the two, so every ID our code also uses would be defined twice
# (the values are the same). Its linker directives go: ld stops at the MSVC-only ones (/FAILIFMISMATCH,
# /alternatename) with a warning, and the libraries they name are linked explicitly.
set(work ${OUT}.parts)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${AR} t ${IN} OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${members}" members)
string(REPLACE "\n" ";" members "${members}")
set(objects)
foreach(member ${members})
  get_filename_component(dir ${member} DIRECTORY)
  file(MAKE_DIRECTORY ${work}/${dir})
endforeach()
execute_process(COMMAND ${AR} x ${IN} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
foreach(member ${members})
  execute_process(COMMAND ${OBJCOPY} --wildcard --localize-symbol=IID_* --remove-section=.drectve
                          ${work}/${member} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND objects ${work}/${member})
endforeach()
file(REMOVE ${OUT})
execute_process(COMMAND ${AR} rcs ${OUT} ${objects} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${work})
