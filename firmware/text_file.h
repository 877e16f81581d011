#pragma once

#include <memory>
#include <string>
#include <string_view>

class QFile;

namespace quorvalix {

// Text of a file or resource as UTF-8: a byte-order mark selects UTF-8 or UTF-16 (LE/BE);
// without one the bytes are 8-bit characters (Latin-1). The file form raises std::runtime_error
// naming the file when it cannot be read.
std::string ReadTextFile(const std::string& fileName);
std::string DecodeText(std::string bytes);

// The lines of a text file, decoded as ReadTextFile decodes, split at CR LF, CR or LF (a final
// line break adds no empty line). The file is read a block at a time, so a file of hundreds of
// megabytes costs one block and its longest line, not its size twice over; a UTF-16 file is
// decoded whole. Errors are std::runtime_error naming the file, from the constructor when the
// file cannot be opened.
class TTextLineReader {
  public:
    explicit TTextLineReader(const std::string& fileName);
    ~TTextLineReader();
    TTextLineReader(const TTextLineReader&) = delete;
    TTextLineReader& operator=(const TTextLineReader&) = delete;

    // The next line, valid until the next call; false after the last.
    bool Next(std::string_view& line);

  private:
    bool Fill();
    [[noreturn]] void Fail() const;

    std::string fName;
    std::unique_ptr<QFile> fFile;
    std::string fBlock;  // decoded text not yet handed out from fAt on
    size_t fAt = 0;
    std::string fLine;      // the start of a line that goes on in the next block
    bool fLineOut = false;  // fLine was handed out: it is cleared at the next call
    bool fSkipLF = false;   // the block ended in CR: an LF that opens the next one is its pair
    bool fLatin1 = false;   // no byte-order mark: bytes from 0x80 on are Latin-1 characters
    bool fWhole = false;    // the whole text is in fBlock
};

}  // namespace quorvalix
