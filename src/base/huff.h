// Huffman coding of book text. The code is fixed: it is rebuilt at run time from a built-in table of byte
// frequencies by one exact joining rule, so that every program derives the same code without storing it.
// Coded strings are NUL-terminated: the code of the NUL ends each one.
#ifndef TAVORIN_BASE_HUFF_H
#define TAVORIN_BASE_HUFF_H

// Encodes text and its terminating NUL into output, using at most outputSize - 1 bytes. Returns the number of
// bytes used, or 0 for a null text or when the code does not fit (error 2138).
int UTILhuffmanEncode(const char* text, unsigned char* output, int outputSize);

// Decodes one coded string of length bytes into the caller's growable buffer (a block from OSmalloc and its
// size, both passed by address), up to and including the decoded NUL. The buffer grows to twice its size
// plus one byte (recording twice the size) whenever the bytes stored reach its size. Decoding never reads
// past length bytes: a record whose bytes end before the code of a NUL is refused (error 2139; the buffer
// then holds the text decoded so far, terminated). Returns the number of bytes stored including the NUL, or
// 0 for a null input, a malformed record, or when the buffer cannot grow (errors 2137 and 6500; the buffer
// pointer is then null). A null buffer or a size below 1 starts a fresh buffer.
int UTILhuffmanDecode(const unsigned char* text, long length, char** buffer, int* size);

// The code of one byte value: stores it left-aligned in *code (when given) and returns its length in bits,
// or 0 when the code tables cannot be built.
int _UTILhuffmanGetCode(int byte, unsigned int* code);

// Releases the code tables; the next use builds them again. Registered as a cleanup procedure.
void _UTILhuffmanRelease(void);

#endif
