#include "shellext64/ShellExtInit64.h"

#include "platform/shell/ShellData.h"

namespace tessivo {

bool CollectSelection(IDataObject* data, const QString& filter, bool keepFolders, QStringList& files,
                      TSelectionFacts& facts)
{
    files = platform::shell::filesFromDataObject(data);
    return TShellExtDataModule::FilterSelection(files, filter, keepFolders, facts) > 0;
}

} // namespace tessivo
