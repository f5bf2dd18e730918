/*
 * Reads the selected names from a data object's drop block and passes them to the shared filter,
 * which prunes the list and fills in the facts.
 */
#include "shellext64/ShellExtInit64.h"

#include "platform/shell/ShellData.h"

namespace tessivo {

bool TFilesHDrop::Load(IDataObject* data)
{
    LoadBlock(platform::shell::hdropBlockOf(data));
    // True for a block that names no file, too.
    return !m_block.isEmpty();
}

void TFilesHDrop::LoadBlock(const QByteArray& block)
{
    m_block = block;
    m_names = platform::shell::filesFromHDropBlock(m_block.constData(), std::size_t(m_block.size()));
}

bool CollectSelection(IDataObject* data, const QString& filter, bool keepFolders, QStringList& files,
                      TSelectionFacts& facts)
{
    TFilesHDrop drop;
    drop.Load(data);
    files.clear();
    drop.AppendTo(files);
    return TShellExtDataModule::FilterSelection(files, filter, keepFolders, facts) > 0;
}

} // namespace tessivo
