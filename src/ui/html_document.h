// The document that the browser control of the text view is given: the text of the
// script (plain or HTML) wrapped into "<html>" with a charset head, plain text made HTML,
// and the whole converted to UTF-8 behind a byte-order mark. Built in memory, portable.
#pragma once

#include <cstddef>

// Bytes of the block a document of text is built in (6 x length + 256); 0 when that
// size does not fit a size_t.
size_t html_document_block_size(const char* text);

// Builds the document of text into block (html_document_block_size(text) bytes, all
// zero). utf8 is false on the systems whose browser reads the ANSI code page and gets
// no charset head. Returns the number of document bytes at the start of block; the rest
// of the block stays zero.
size_t build_html_document(const char* text, bool utf8, char* block);
