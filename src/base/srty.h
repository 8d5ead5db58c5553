// Start-up banner and notice of the command-line programs.
#ifndef TAVORIN_BASE_SRTY_H
#define TAVORIN_BASE_SRTY_H

// Prints the banner to standard error: the program name, version and date (the build date when date is
// null or empty), the issue number, two fixed lines and an empty line.
void SRTYcopyright(const char* program, const char* version, const char* date);
// Prints the lines of "DATADIR/config/LOCALE/notices/PROGRAM.txt" (each at most 256 bytes) to standard
// error, then an empty line; nothing when the file does not exist. A null data directory means the
// process's data directory.
void SRTYnotice(const char* dataDir, const char* program);

#endif
