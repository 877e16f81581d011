#include "firmware/mylib_intel_hex.h"

#include <gtest/gtest.h>

#include "firmware/velto_at32_firmware.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace quorvalix {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

class ToolHex : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string WriteBin(const std::string& name, const std::vector<uint8_t>& data) {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return Path(name);
    }
    // Runs a tool; skips the test when it is not installed (see scripts/packages.txt).
    void Run(const QString& program, const QStringList& args) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            GTEST_SKIP() << program.toStdString() << " not installed";
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    QTemporaryDir dir;
};

// Images written by binutils objcopy and by srecord's srec_cat, read back byte for byte. The
// addresses make the writers use extended linear (04) and extended segment (02) records and cross
// 64 KiB boundaries.
struct ToolCase {
    const char* tool;
    uint32_t address;
    size_t size;
    const char* addressLength;  // srec_cat: 4 gives type 04 records, 3 gives type 02
};
const ToolCase kToolCases[] = {
    {"objcopy", 0x08020000, 150000, nullptr}, {"objcopy", 0x0003F000, 70000, nullptr},
    {"objcopy", 0x00000000, 1, nullptr},      {"srec_cat", 0x0803FFF0, 90001, "4"},
    {"srec_cat", 0x0000FF00, 70000, "3"},     {"srec_cat", 0x08020000, 262144, "4"},
};

TEST_F(ToolHex, ReadsWhatObjcopyAndSrecCatWrite) {
    uint32_t seed = 1;
    for (const auto& c : kToolCases) {
        SCOPED_TRACE(std::string(c.tool) + " at " + std::to_string(c.address));
        const auto data = RandomBytes(c.size, seed++);
        const std::string bin = WriteBin("in.bin", data), hex = Path("out.hex");
        const QString addr = QStringLiteral("0x%1").arg(c.address, 0, 16);
        if (std::string(c.tool) == "objcopy")
            Run("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", addr,
                            QString::fromStdString(bin), QString::fromStdString(hex)});
        else
            Run("srec_cat",
                {QString::fromStdString(bin), "-binary", "-offset", addr, "-o", QString::fromStdString(hex),
                 "-intel", QStringLiteral("-address-length=%1").arg(c.addressLength)});
        if (IsSkipped()) return;
        TIntelHex reader;
        reader.LoadFile(hex);
        EXPECT_EQ(reader.BaseAddress(), c.address);
        EXPECT_TRUE(reader.Bytes() == data);
    }
}

// Two pieces with a gap, data below the chosen base and beyond the chosen size (what the
// firmware container does with the flash base and the image size).
TEST_F(ToolHex, GapsAndRebasing) {
    const auto low = RandomBytes(200, 10), a = RandomBytes(5000, 11), b = RandomBytes(5000, 12);
    const uint32_t base = 0x08020000;
    Run("srec_cat", {QString::fromStdString(WriteBin("b.bin", b)), "-binary", "-offset", "0x08031000",
                     QString::fromStdString(WriteBin("low.bin", low)), "-binary", "-offset", "0x0801FF00",
                     QString::fromStdString(WriteBin("a.bin", a)), "-binary", "-offset", "0x08020100", "-o",
                     QString::fromStdString(Path("gap.hex")), "-intel"});
    if (IsSkipped()) return;
    TIntelHex reader;
    reader.LoadFile(Path("gap.hex"));
    EXPECT_EQ(reader.BaseAddress(), 0x0801FF00u);
    reader.SetBaseAddress(base);
    reader.SetSize(0x12000);  // cuts b after its first 0x1000 bytes
    const auto image = reader.Bytes();
    ASSERT_EQ(image.size(), 0x12000u);
    std::vector<uint8_t> expected(0x12000, 0xFF);
    std::copy(a.begin(), a.end(), expected.begin() + 0x100);
    std::copy(b.begin(), b.begin() + 0x1000, expected.begin() + 0x11000);
    EXPECT_TRUE(image == expected);
    std::ostringstream out;
    reader.SaveToStream(out);
    EXPECT_TRUE(out.str() == std::string(expected.begin(), expected.end()));
}

// A production file: the application at the flash base and the controller's option bytes 400 MB
// above it. Only the data costs memory, and the container cuts the same image as from the
// application alone.
TEST_F(ToolHex, ApplicationWithOptionBytesPacksLikeTheApplicationAlone) {
    auto app = RandomBytes(150000, 21);
    const uint16_t ids[4] = {4644, 61440, 1, 19};
    for (int i = 0; i < 4; ++i) {
        app[528 + 2 * i] = uint8_t(ids[i]);
        app[529 + 2 * i] = uint8_t(ids[i] >> 8);
    }
    const auto optionBytes = RandomBytes(16, 22);
    const QString appBin = QString::fromStdString(WriteBin("app.bin", app));
    Run("srec_cat",
        {appBin, "-binary", "-offset", "0x08020000", QString::fromStdString(WriteBin("opt.bin", optionBytes)),
         "-binary", "-offset", "0x1FFFF800", "-o", QString::fromStdString(Path("both.hex")), "-intel"});
    if (IsSkipped()) return;
    Run("srec_cat", {appBin, "-binary", "-offset", "0x08020000", "-o",
                     QString::fromStdString(Path("app.hex")), "-intel"});

    TIntelHex reader;
    reader.LoadFile(Path("both.hex"));
    EXPECT_EQ(reader.BaseAddress(), 0x08020000u);
    EXPECT_EQ(reader.GetSize(), 0x1FFFF800u + 16 - 0x08020000u);
    EXPECT_EQ(reader.DataBytes(), app.size() + optionBytes.size());
    reader.SetBaseAddress(0x1FFFF7FF);
    EXPECT_EQ(reader.GetSize(), 17u);
    std::vector<uint8_t> top{0xFF};
    top.insert(top.end(), optionBytes.begin(), optionBytes.end());
    EXPECT_EQ(reader.Bytes(), top);

    TVeltoAT32Firmware both, alone;
    both.LoadFromHex(Path("both.hex"));
    alone.LoadFromHex(Path("app.hex"));
    ASSERT_EQ(both.Binary().size(), size_t(TVeltoAT32Firmware::kImageSize));
    EXPECT_TRUE(std::ranges::equal(both.Binary(), alone.Binary()));
    EXPECT_TRUE(both.MD5().IsEqualTo(alone.MD5()));
    EXPECT_EQ(both.FirmwareVersion(), 19);
    EXPECT_TRUE(std::equal(app.begin() + 536, app.end(), both.Binary().begin() + 536));
}

// A record line with a correct checksum.
std::string Rec(uint8_t type, uint16_t address, std::vector<uint8_t> data) {
    return IntelHexRecord(type, address, data);
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> lines;
    const char* message;
};
const ErrorCase kErrorCases[] = {
    {"no colon", {"", "100000000102"}, "Invalid format at line 2"},
    {"odd length", {":0000000"}, "Invalid data in line 1"},
    {"bad checksum", {Rec(0, 0, {1, 2}), ":0100000001FF"}, "Invalid checksum in line 2"},
    {"count disagrees with length", {":0200000001FD"}, "Invalid data in line 1"},
    {"empty record", {":"}, "Invalid data in line 1"},
    {"type 04 with 1 byte", {Rec(4, 0, {8})}, "Invalid data in line 1"},
    {"type 02 with 3 bytes", {Rec(2, 0, {1, 2, 3})}, "Invalid data in line 1"},
    {"type 03 with 2 bytes", {Rec(3, 0, {1, 2})}, "Invalid data in line 1"},
    {"type 05 with 5 bytes", {Rec(5, 0, {1, 2, 3, 4, 5})}, "Invalid data in line 1"},
    // The blank line counts in the numbering.
    {"blank line counted", {Rec(0, 0, {1}), "", "  ", "oops"}, "Invalid format at line 4"},
    {"past 4 GiB", {Rec(4, 0, {0xFF, 0xFF}), Rec(0, 0xFFFF, {1, 2})}, "Invalid data in line 2"},
};

TEST(IntelHex, ErrorTexts) {
    for (const auto& c : kErrorCases) {
        TIntelHex reader;
        try {
            reader.LoadStrings(c.lines);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const TIntelHexError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    // The image keeps what the lines before the fault built.
    TIntelHex reader;
    EXPECT_THROW(reader.LoadStrings({Rec(0, 0x10, {7, 8}), "junk"}), TIntelHexError);
    EXPECT_EQ(reader.BaseAddress(), 0x10u);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{7, 8}));
}

TEST(IntelHex, RecordRules) {
    TIntelHex reader;
    std::string lower = Rec(0, 0x0004, {0xAB, 0xCD});
    for (auto& ch : lower)
        ch = char(std::tolower(ch));
    reader.LoadStrings({
        Rec(4, 0, {0x08, 0x02}),
        "  garbage " + Rec(0, 0x0010, {1, 2, 3}) + " \t",  // text ahead of the colon, blanks around
        lower,                                             // lower-case digits
        Rec(6, 0, {1, 2}),                                 // unknown type: ignored
        Rec(3, 0, {0, 0, 0, 0}),
        Rec(5, 0, {0, 0, 0, 0}),
        Rec(0, 0x0011, {9}),  // a later record overwrites
        Rec(1, 0, {}),
        "after the end: never read",
    });
    EXPECT_EQ(reader.BaseAddress(), 0x08020004u);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{0xAB, 0xCD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 1, 9, 3}));

    // A data record below the image moves the base down; the earlier bytes keep their addresses.
    reader.LoadStrings({Rec(0, 0x100, {1}), Rec(0, 0xFE, {2})});
    EXPECT_EQ(reader.BaseAddress(), 0xFEu);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{2, 0xFF, 1}));
    // n = 0: extends downwards on a filled image, only moves the base on an empty one.
    reader.LoadStrings({Rec(0, 0x100, {1}), Rec(0, 0xFC, {})});
    EXPECT_EQ(reader.BaseAddress(), 0xFCu);
    EXPECT_EQ(reader.GetSize(), 5u);
    reader.LoadStrings({Rec(0, 0x40, {})});
    EXPECT_EQ(reader.BaseAddress(), 0x40u);
    EXPECT_EQ(reader.GetSize(), 0u);
    // A four-character field is one number: "1Z34" reads as 1 (the pairs would give 0x0134).
    reader.LoadStrings({":011z3400ab1f"});
    EXPECT_EQ(reader.BaseAddress(), 1u);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{0xAB}));
    // Segment address: value x 16, and the 16-bit offset does not wrap.
    reader.LoadStrings({Rec(2, 0, {0x10, 0x00}), Rec(0, 0xFFFF, {1, 2})});
    EXPECT_EQ(reader.BaseAddress(), 0x1FFFFu);
    EXPECT_EQ(reader.GetSize(), 2u);
}

// Data records for `count` bytes of `value` from `address` on, each line within one 64 KiB
// segment, each segment opened by its extended linear address record.
std::vector<std::string> DataLines(uint32_t address, size_t count, uint8_t value) {
    std::vector<std::string> lines;
    uint32_t segment = 0xFFFFFFFF;
    while (count > 0) {
        if (address >> 16 != segment) {
            segment = address >> 16;
            lines.push_back(Rec(4, 0, {uint8_t(segment >> 8), uint8_t(segment)}));
        }
        const size_t n = std::min<size_t>({count, 255, 0x10000 - (address & 0xFFFF)});
        lines.push_back(Rec(0, uint16_t(address), std::vector<uint8_t>(n, value)));
        address += uint32_t(n);
        count -= n;
    }
    return lines;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Any 32-bit layout loads: memory follows the data, only too much data is refused, and bytes
// written again at one address count once.
TEST(IntelHex, DataNotSpanIsBounded) {
    TIntelHex reader;
    reader.LoadStrings({Rec(0, 0, {1, 2}), Rec(4, 0, {0xFF, 0xFF}), Rec(0, 0xFFFE, {3, 4})});
    EXPECT_EQ(reader.BaseAddress(), 0u);
    EXPECT_EQ(reader.GetSize(), 0xFFFFFFFFu);  // 4 GiB, as far as 32 bits tell
    EXPECT_EQ(reader.DataBytes(), 4u);
    reader.SetBaseAddress(0xFFFFFFFC);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 3, 4}));

    const auto farApart = Concat({DataLines(0, 250, 1), DataLines(0x10000000, 250, 2),
                                  DataLines(0x80000000, 250, 3), DataLines(0xFFFFFF00, 250, 4)});
    const struct {
        const char* name;
        uint64_t limit;
        std::vector<std::string> lines;
        const char* message;  // null: loads
        uint64_t dataBytes;   // what the image holds afterwards
    } cases[] = {
        {"up to the limit, far apart", 1000, farApart, nullptr, 1000},
        {"one byte more", 1000, Concat({farApart, {Rec(0, 0, {9})}}),
         "Too much data in line 9: more than 1000 data bytes", 1000},
        {"rewritten in place", 1000, Concat({farApart, farApart, farApart}), nullptr, 1000},
        {"rewritten partly", 1000, Concat({farApart, DataLines(0x800000E0, 40, 5)}),
         "Too much data in line 10: more than 1000 data bytes", 1000},
        {"within the default", TIntelHex::kMaxDataBytes, DataLines(0x08020000, 300000, 7), nullptr, 300000},
        {"a MiB and a byte", 1 << 20, DataLines(0x08020000, (1 << 20) + 1, 7),
         "Too much data in line 4146: more than 1 MiB of data bytes", 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIntelHex r;
        r.SetDataLimit(c.limit);
        try {
            r.LoadStrings(c.lines);
            EXPECT_EQ(c.message, nullptr);
        } catch (const TIntelHexError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(r.DataBytes(), c.dataBytes);
    }
}

// The sparse image against a plain contiguous one under random records and every operation.
TEST(IntelHex, SparseImageActsLikeAContiguousOne) {
    std::mt19937 rng(5);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> lines;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records;
        for (int i = 0, n = 1 + int(pick(12)); i < n; ++i) {
            const uint32_t at = 0x1000 + pick(600);
            auto data = RandomBytes(pick(40), rng());
            lines.push_back(Rec(0, uint16_t(at), data));
            records.emplace_back(at, std::move(data));
        }
        TIntelHex reader;
        reader.LoadStrings(lines);
        // The model: the reading rules on one plain array.
        std::vector<uint8_t> model;
        uint32_t modelBase = 0;
        for (const auto& [at, data] : records) {
            if (model.empty()) {
                modelBase = at;
                model.assign(data.size(), 0xFF);
            } else {
                if (at < modelBase) {
                    model.insert(model.begin(), modelBase - at, 0xFF);
                    modelBase = at;
                }
                if (at + data.size() > modelBase + model.size())
                    model.resize(at + data.size() - modelBase, 0xFF);
            }
            std::copy(data.begin(), data.end(), model.begin() + (at - modelBase));
        }
        ASSERT_EQ(reader.BaseAddress(), modelBase);
        ASSERT_EQ(reader.Bytes(), model);
        for (int op = 0; op < 8; ++op) {
            switch (pick(3)) {
                case 0: {
                    const uint32_t value = 0xF00 + pick(900);
                    reader.SetBaseAddress(value);
                    if (value < modelBase) {
                        model.insert(model.begin(), modelBase - value, 0xFF);
                    } else if (value - modelBase >= model.size()) {
                        model.clear();
                    } else {
                        model.erase(model.begin(), model.begin() + (value - modelBase));
                    }
                    modelBase = value;
                    break;
                }
                case 1: {
                    const uint32_t size = pick(700);
                    reader.SetSize(size);
                    model.resize(size, 0xFF);
                    break;
                }
                default: {
                    const uint32_t src = modelBase + pick(uint32_t(model.size()) + 20) - 10;
                    const uint32_t dst = modelBase + pick(uint32_t(model.size()) + 20) - 10;
                    const uint32_t count = pick(uint32_t(model.size()) + 5);
                    reader.CopyBytes(src, dst, count);
                    if (src >= modelBase && dst >= modelBase && src + count <= modelBase + model.size() &&
                        dst + count <= modelBase + model.size()) {
                        const std::vector<uint8_t> temp(model.begin() + (src - modelBase),
                                                        model.begin() + (src - modelBase + count));
                        std::copy(temp.begin(), temp.end(), model.begin() + (dst - modelBase));
                    }
                    break;
                }
            }
            ASSERT_EQ(reader.BaseAddress(), modelBase);
            ASSERT_EQ(reader.Bytes(), model);
            std::ostringstream out;
            reader.SaveToStream(out);
            ASSERT_TRUE(out.str() == std::string(model.begin(), model.end()));
            // Only bytes some record gave cost memory.
            ASSERT_LE(reader.DataBytes(), model.size());
        }
    }
}

// What the reading rules make of data records, kept as one value per address (-1: never
// written) over the first 64 KiB.
class WrittenBytes {
  public:
    WrittenBytes() : fValues(0x10000, -1) {}
    void Write(uint32_t at, const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < data.size(); ++i)
            fValues[at + i] = data[i];
    }
    uint32_t Base() const { return uint32_t(First()); }
    uint64_t Count() const {
        return uint64_t(std::count_if(fValues.begin(), fValues.end(), [](int v) { return v >= 0; }));
    }
    std::vector<uint8_t> Image() const {
        const auto last = std::find_if(fValues.rbegin(), fValues.rend(), [](int v) { return v >= 0; });
        std::vector<uint8_t> image;
        for (auto it = fValues.begin() + std::ptrdiff_t(First()); it != last.base(); ++it)
            image.push_back(*it < 0 ? 0xFF : uint8_t(*it));
        return image;
    }

  private:
    size_t First() const {
        return size_t(std::find_if(fValues.begin(), fValues.end(), [](int v) { return v >= 0; }) -
                      fValues.begin());
    }
    std::vector<int> fValues;
};

struct DataRecord {
    uint32_t at;
    std::vector<uint8_t> data;
};

// Reads the records, in the given order, both from a list of lines and from a file, and
// compares the image with what the rules give.
void ExpectImageOf(const std::vector<DataRecord>& records) {
    std::vector<std::string> lines;
    WrittenBytes model;
    for (const auto& r : records) {
        lines.push_back(Rec(0, uint16_t(r.at), r.data));
        model.Write(r.at, r.data);
    }
    TIntelHex reader;
    reader.LoadStrings(lines);
    EXPECT_EQ(reader.BaseAddress(), model.Base());
    EXPECT_EQ(reader.DataBytes(), model.Count());
    const auto image = reader.Bytes();
    EXPECT_TRUE(image == model.Image());
    std::ostringstream out;
    reader.SaveToStream(out);
    EXPECT_TRUE(out.str() == std::string(image.begin(), image.end()));
}

// A long run written in order, with short runs a byte apart after it, then written over: a
// later record wins byte for byte wherever it falls in, across, before or after the runs (the
// runs are long enough to be held in several pieces).
TEST(IntelHex, OverwritesInsideRuns) {
    constexpr uint32_t kRun = 0x1000, kRunEnd = kRun + 20000, kShort = 0x7000;
    std::vector<DataRecord> base;
    for (uint32_t at = kRun; at < kRunEnd; at += 16)
        base.push_back({at, RandomBytes(16, at)});
    for (uint32_t i = 0; i < 300; ++i)
        base.push_back({kShort + 2 * i, {uint8_t(i)}});
    std::vector<DataRecord> spread;
    for (uint32_t i = 0; i < 400; ++i)
        spread.push_back({kRun + i * 50 + 7, {uint8_t(i)}});
    const struct {
        const char* name;
        std::vector<DataRecord> over;
    } cases[] = {
        {"the run's first byte", {{kRun, {1}}}},
        {"in the middle", {{kRun + 10001, {1, 2, 3}}}},
        {"across each 4 KiB of data", {{kRun + 4093, RandomBytes(8, 1)}, {kRun + 8190, RandomBytes(255, 2)}}},
        {"the run's last byte", {{kRunEnd - 1, {9}}}},
        {"over the run's end", {{kRunEnd - 2, {1, 2, 3, 4}}}},
        {"over the run's start", {{kRun - 3, {1, 2, 3, 4, 5}}}},
        {"into the short runs", {{kShort - 1, RandomBytes(30, 3)}}},
        {"over many short runs", {{kShort + 11, RandomBytes(255, 4)}, {kShort + 301, RandomBytes(255, 5)}}},
        {"the same byte again and again", {{kRun + 5, {1}}, {kRun + 5, {2}}, {kRun + 4, {3, 4, 5}}}},
        {"400 one-byte overwrites", spread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = base;
        records.insert(records.end(), c.over.begin(), c.over.end());
        ExpectImageOf(records);
    }
}

// Records of all lengths in ascending, descending and shuffled order over one area: pieces
// join, split and move between pages, and the image stays what the rules give.
TEST(IntelHex, AnyRecordOrder) {
    std::mt19937 rng(8);
    std::vector<DataRecord> records;
    for (int i = 0; i < 3000; ++i) {
        const uint32_t at = uint32_t(rng() % 60000);
        records.push_back({at, RandomBytes(1 + rng() % 255, rng())});
    }
    auto byAddress = [](const DataRecord& a, const DataRecord& b) { return a.at < b.at; };
    const std::vector<std::pair<const char*, std::function<void(std::vector<DataRecord>&)>>> orders = {
        {"ascending", [&](auto& r) { std::stable_sort(r.begin(), r.end(), byAddress); }},
        {"descending", [&](auto& r) { std::stable_sort(r.rbegin(), r.rend(), byAddress); }},
        {"shuffled", [&](auto& r) { std::shuffle(r.begin(), r.end(), rng); }},
    };
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        order(records);
        ExpectImageOf(records);
    }
}

// A file is read a block (1 MiB) at a time: lines and CR LF pairs cut by a block's edge read as
// the same numbered lines as the whole text split at once (the fault at the end names the line).
TEST(IntelHex, FileLinesAcrossReadBlocks) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("blocks.hex").toStdString();
    auto load = [](TIntelHex& reader, const std::function<void()>& read) {
        try {
            read();
        } catch (const TIntelHexError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    for (const size_t edge : {size_t(1) << 20, size_t(2) << 20}) {
        // The record after the blanks starts 1 + shift bytes before the edge: at 13 its CR is the
        // block's last byte and its LF the next block's first.
        for (const size_t shift : {0, 1, 7, 12, 13, 14, 15}) {
            SCOPED_TRACE(std::to_string(edge) + " - " + std::to_string(shift));
            std::string text;
            for (uint32_t at = 0; text.size() + 15 < edge - shift; at += 2)
                text += Rec(0, uint16_t(at), {uint8_t(at)}) + "\r\n";
            text += std::string(edge - shift - text.size() - 1, ' ');
            for (uint32_t at = 1; at < 2000; at += 2)
                text += Rec(0, uint16_t(at), {uint8_t(at)}) + (at % 3 ? "\r\n" : "\r");
            text += "junk";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            TIntelHex fromFile, fromLines;
            const std::string fileError = load(fromFile, [&] { fromFile.LoadFile(path); });
            EXPECT_EQ(fileError,
                      load(fromLines, [&] { fromLines.LoadStrings(TIntelHex::SplitLines(text)); }));
            EXPECT_EQ(fileError.rfind("Invalid format at line ", 0), 0u);
            EXPECT_EQ(fromFile.DataBytes(), fromLines.DataBytes());
            EXPECT_TRUE(fromFile.Bytes() == fromLines.Bytes());
        }
    }
}

TEST(IntelHex, RebaseResizeCopy) {
    TIntelHex reader;
    reader.LoadStrings({Rec(0, 0x10, {1, 2, 3, 4})});
    reader.SetBaseAddress(0x0E);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 1, 2, 3, 4}));
    reader.SetBaseAddress(0x11);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{2, 3, 4}));
    reader.SetSize(3);
    EXPECT_EQ(reader.GetSize(), 3u);
    reader.SetSize(5);
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{2, 3, 4, 0xFF, 0xFF}));
    reader.CopyBytes(0x11, 0x12, 3);  // overlapping, as through a buffer
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{2, 2, 3, 4, 0xFF}));
    reader.CopyBytes(0x10, 0x12, 1);  // source below the image: nothing
    reader.CopyBytes(0x11, 0x13, 4);  // reaches past the end: nothing
    EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{2, 2, 3, 4, 0xFF}));
    reader.SetBaseAddress(0x100);  // above the end
    EXPECT_EQ(reader.BaseAddress(), 0x100u);
    EXPECT_EQ(reader.GetSize(), 0u);
}

TEST(IntelHex, FileTextForms) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("x.hex").toStdString();
    const std::string body = Rec(0, 0x20, {5, 6}) + "\r" + Rec(0, 0x22, {7}) + "\r\n" + Rec(1, 0, {}) + "\n";
    // UTF-16 LE with its byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (char c : body) {
        utf16 += c;
        utf16 += '\0';
    }
    for (const std::string& text : {body, "\xEF\xBB\xBF" + body, utf16}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        TIntelHex reader;
        reader.LoadFile(path);
        EXPECT_EQ(reader.BaseAddress(), 0x20u);
        EXPECT_EQ(reader.Bytes(), (std::vector<uint8_t>{5, 6, 7}));
    }
    TIntelHex reader;
    EXPECT_THROW(reader.LoadFile(dir.filePath("missing.hex").toStdString()), std::runtime_error);
}

}  // namespace
}  // namespace quorvalix
