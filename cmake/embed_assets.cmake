# Writes OUTPUT, a C++ source that holds each file of INPUTS ('|' between paths) as bytes in the table of
# tool/serve_assets.h: index.html is served as "/", every other file under its own name.
# Run with cmake -P at build time; reads only the files named.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(body "")
set(rows "")
set(i 0)
foreach(path ${INPUTS})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  if(name STREQUAL "index.html")
    set(served "/")
  else()
    set(served "/${name}")
  endif()
  string(APPEND body "const unsigned char kAsset${i}[] = {\n${bytes}0};\n")
  string(APPEND rows "    {\"${served}\", \"${type}\", kAsset${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
     "/* Made by cmake/embed_assets.cmake from tool/serve_assets/. */\n"
     "#include \"tool/serve_assets.h\"\n\nnamespace tool {\n\nnamespace {\n\n${body}\n"
     "}  // namespace\n\nconst ServeAsset kServeAssets[] = {\n${rows}};\n"
     "const size_t kServeAssetCount = sizeof kServeAssets / sizeof kServeAssets[0];\n\n"
     "}  // namespace tool\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
