#pragma once
// The password check of a PDF file for ResolveDocumentPassword: each try
// opens the file through the reader with the password, so that the standard
// security handler judges it.

#include "pdf/reader/passwords/ResolvePassword.h"

namespace tessivo::pdf {

// A password's bytes as the handler takes them are tried in two forms: the
// single-byte form of the older revisions, then UTF-8 (revision 6) when it
// differs.
TTryPassword FilePasswordCheck(const QString& path);

} // namespace tessivo::pdf
