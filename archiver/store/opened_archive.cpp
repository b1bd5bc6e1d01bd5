// The record of the archive as loading found it.
#include "archiver/store/opened_archive.h"

OpenedArchive archive;

void reset_archive() { archive = OpenedArchive{}; }
