/*
 * Fixed tables and name checks that tell tests how to handle particular corpus files. Both lists
 * are built on first use and handed out by reference, and corpusPassword searches the first of
 * them. It never looks at the list of unknown passwords, so a file named there gets the same empty
 * result as an unlisted one, and a caller that must tell them apart has to check that list itself.
 */
#include "CorpusPasswords.h"

namespace tessivo::test {

const std::vector<CorpusEncryptedFile>& corpusEncryptedFiles()
{
    // Rows are filled by position: name, user, owner. A row with an empty user and an owner, such
    // as enc-R3,V2,O=master.pdf, still yields the empty password from corpusPassword.
    static const std::vector<CorpusEncryptedFile> files = {
        {"20-pages.pdf", "user", "owner"},
        {"V4-aes-clearmeta.pdf", "", ""},
        {"V4-aes.pdf", "", ""},
        {"V4-clearmeta.pdf", "", ""},
        {"V4.pdf", "", ""},
        {"bad-encryption-length.pdf", "", ""},
        {"c-r2.pdf", "user1", ""},
        {"c-r3.pdf", "user2", "owner2"},
        {"c-r4.pdf", "user2", ""},
        {"c-r5-in.pdf", "user3", "owner3"},
        {"c-r6-in.pdf", "user4", "owner4"},
        {"copied-positive-P.pdf", "", ""},
        {"enc-R2,V1,O=master.pdf", "", "master"},
        {"enc-R2,V1,U=view,O=master.pdf", "view", "master"},
        {"enc-R2,V1,U=view,O=view.pdf", "view", "view"},
        {"enc-R2,V1.pdf", "", ""},
        {"enc-R3,V2,O=master.pdf", "", "master"},
        {"enc-R3,V2,U=view,O=master.pdf", "view", "master"},
        {"enc-R3,V2,U=view,O=view.pdf", "view", "view"},
        {"enc-R3,V2.pdf", "", ""},
        {"enc-XI-R6,V5,O=master.pdf", "", "master"},
        {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment", ""},
        {"enc-XI-R6,V5,U=view,O=master.pdf", "view", "master"},
        {"enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", "view", ""},
        {"enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", "wwwww", "wwwww"},
        {"encrypted-40-bit-R3.pdf", "623", ""},
        {"encrypted-positive-P.pdf", "", ""},
        {"encrypted-with-images.pdf", "", ""},
        {"invalid-id-xref.pdf", "", ""},
        {"leading-junk.pdf", "", ""},
        {"metadata-crypt-filter.pdf", "", ""},
        {"minimal-signed-restricted.pdf", "", ""},
        {"nontrivial-crypt-filter.pdf", "asdfqwer", ""},
        {"pages-copy-encryption.pdf", "user", ""},
    };
    return files;
}

const std::vector<const char*>& corpusFilesWithUnknownPassword()
{
    static const std::vector<const char*> files = {
        "enc-long-password.pdf",    "enc-XI-long-password.pdf", "job-json-encrypt-40.pdf", "job-json-encrypt-128.pdf",
        "short-O-U.pdf",            "unfilterable-with-crypt.pdf", "issue-147.pdf",
    };
    return files;
}

QString corpusPassword(const QString& name)
{
    // The match is exact and case-sensitive on the bare file name, so a path finds nothing.
    // c-r3.pdf gives user2, never owner2.
    for (const CorpusEncryptedFile& f : corpusEncryptedFiles())
        if (name == QLatin1String(f.name))
            return QString::fromLatin1(f.user);
    // This string is null while a listed empty password is empty but not null, so callers should
    // test isEmpty.
    return {};
}

bool popplerNeverEnds(const QString& name)
{
    return name == QLatin1String("shared-unnamed-field.pdf");
}

bool namesAPageTwice(const QString& name)
{
    return name == QLatin1String("duplicate-page-inherited.pdf") || name == QLatin1String("page_api_2.pdf");
}

} // namespace tessivo::test
