# Writes OUTPUT, a C++ source that holds the text of every dialog template
# in DIALOG_DIR by its resource number (the file's name), for
# DialogResourceText. Run with cmake -P.
file(GLOB templates ${DIALOG_DIR}/*.dlg)
list(SORT templates)
set(entries "")
set(ids "")
foreach(template ${templates})
  get_filename_component(id ${template} NAME_WE)
  file(READ ${template} text)
  string(APPEND entries "    {${id}, R\"sevrak-dialog(${text})sevrak-dialog\"},\n")
  string(APPEND ids "${id}, ")
endforeach()
file(WRITE ${OUTPUT}.new
"// Written by scripts/embed_dialogs.cmake from resources/dialogs/*.dlg.
#include \"platform/dialog_template.h\"

#include <utility>

namespace sevrak {

namespace {

const std::pair<int, std::string_view> kDialogResources[] = {
${entries}};

} // namespace

std::optional<std::string_view> DialogResourceText(int id)
{
    for (const auto& [number, text] : kDialogResources)
        if (number == id) return text;
    return std::nullopt;
}

std::vector<int> DialogResourceIds()
{
    return {${ids}};
}

} // namespace sevrak
")
# Only a changed text recompiles.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
