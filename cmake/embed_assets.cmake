# Turns every file under DIR into a byte array of generated C++ with a look-up by path.
#   cmake -DDIR=<folder> -DOUT=<file.cpp> -P embed_assets.cmake
if(NOT DIR OR NOT OUT)
  message(FATAL_ERROR "embed_assets.cmake needs DIR and OUT")
endif()

function(vd_mime_type path out)
  string(TOLOWER "${path}" lower)
  set(mime "application/octet-stream")
  foreach(pair
      ".html=text/html; charset=utf-8" ".js=text/javascript; charset=utf-8"
      ".mjs=text/javascript; charset=utf-8" ".css=text/css; charset=utf-8"
      ".json=application/json" ".svg=image/svg+xml" ".png=image/png" ".jpg=image/jpeg"
      ".jpeg=image/jpeg" ".gif=image/gif" ".webp=image/webp" ".ico=image/x-icon"
      ".bmp=image/bmp" ".woff=font/woff" ".woff2=font/woff2" ".ttf=font/ttf" ".txt=text/plain; charset=utf-8"
      ".wasm=application/wasm" ".map=application/json")
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} ext)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 type)
    string(LENGTH "${ext}" ext_len)
    string(LENGTH "${lower}" len)
    if(len GREATER ext_len)
      math(EXPR start "${len} - ${ext_len}")
      string(SUBSTRING "${lower}" ${start} -1 tail)
      if(tail STREQUAL ext)
        set(mime "${type}")
        break()
      endif()
    endif()
  endforeach()
  set(${out} "${mime}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
set(body "// Generated from the built front-end. Do not edit.\n#include \"shell/assets.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(f IN LISTS files)
  file(READ "${DIR}/${f}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  vd_mime_type("${f}" mime)
  string(APPEND body "const unsigned char asset_${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${f}\", \"${mime}\", asset_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "
struct Entry {
  std::string_view path;
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
};

const Entry ENTRIES[] = {
${table}    {{}, {}, nullptr, 0},
};

}  // namespace

namespace vd::shell {

std::optional<Asset> find_asset(std::string_view path) {
  for (const Entry& e : ENTRIES)
    if (e.data && e.path == path) return Asset{{e.data, e.size}, e.mime};
  return std::nullopt;
}

}  // namespace vd::shell
")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
