#include "Output.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace irgen
{

namespace
{
constexpr std::uint32_t frames = wavFrames;
constexpr std::uint32_t sampleRate = wavSampleRate;
constexpr std::uint16_t channels = 2;
constexpr std::uint16_t bytesPerSample = 4;
constexpr std::uint32_t junkSize = 28;
constexpr std::uint32_t bextSize = 602;   // the fixed part of a broadcast-wave extension, no coding history
constexpr std::uint32_t dataSize = frames * channels * bytesPerSample;

class ByteWriter
{
public:
    void tag (const char (&fourCc)[5]) { bytes.insert (bytes.end(), fourCc, fourCc + 4); }
    void u16 (std::uint16_t v) { for (int i = 0; i < 2; ++i) bytes.push_back (static_cast<std::uint8_t> (v >> (8 * i))); }
    void u32 (std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back (static_cast<std::uint8_t> (v >> (8 * i))); }
    void zeros (std::size_t n) { bytes.insert (bytes.end(), n, 0); }

    void f32 (float v)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        u32 (bits);
    }

    std::vector<std::uint8_t> bytes;
};

std::string escapeForAssembler (const std::string& path)
{
    std::string out;
    for (char c : path)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

const char* const generatedNotice = "Generated at build time by tools/irgen. Do not edit.";
} // namespace

std::vector<std::uint8_t> makeWav (const std::vector<float>& left, const std::vector<float>& right)
{
    if (left.size() != frames || right.size() != frames)
        throw std::logic_error ("a response must have exactly 32768 frames");

    ByteWriter w;
    w.bytes.reserve (wavFileSize);
    w.tag ("RIFF");
    w.u32 (static_cast<std::uint32_t> (wavFileSize - 8));
    w.tag ("WAVE");

    w.tag ("JUNK");
    w.u32 (junkSize);
    w.zeros (junkSize);

    w.tag ("fmt ");
    w.u32 (16);
    w.u16 (3);                                             // IEEE float
    w.u16 (channels);
    w.u32 (sampleRate);
    w.u32 (sampleRate * channels * bytesPerSample);
    w.u16 (channels * bytesPerSample);
    w.u16 (8 * bytesPerSample);

    w.tag ("fact");
    w.u32 (4);
    w.u32 (frames);

    w.tag ("bext");
    w.u32 (bextSize);
    w.zeros (bextSize);                                    // empty text, no date: identical bytes every build

    w.tag ("data");
    w.u32 (dataSize);
    for (std::size_t i = 0; i < frames; ++i)
    {
        w.f32 (left[i]);
        w.f32 (right[i]);
    }

    if (w.bytes.size() != wavFileSize)
        throw std::logic_error ("WAV layout does not add up to 262846 bytes");
    return w.bytes;
}

std::vector<std::vector<Resource>> resourcesByLayout (const std::vector<LayoutDefinition>& layouts)
{
    std::vector<std::vector<Resource>> result;
    for (const auto& layout : layouts)
    {
        auto& list = result.emplace_back();
        for (std::size_t i = 0; i < layout.speakers.size(); ++i)
        {
            const auto name = resourceName (layout, i);
            list.push_back ({ name, fileName (layout, i), "quorvane_ir_" + name });
        }
    }
    return result;
}

void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    if (! out)
        throw std::runtime_error ("cannot write " + path);
}

void writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    writeFile (path, std::string (bytes.begin(), bytes.end()));
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (! in)
        throw std::runtime_error ("cannot read " + path);
    return bytes.str();
}

void writeSources (const std::string& directory,
                   const std::vector<LayoutDefinition>& layouts,
                   const std::vector<std::vector<Resource>>& resources)
{
    std::size_t total = 0;
    for (const auto& list : resources)
        total += list.size();

    // Assembler: the files go in as they are, without passing through the C++ compiler. The C++
    // side states every size as a constant, so the assembler checks that each file has it. Many
    // positions share one rendering (the same speaker in several layouts): files with equal bytes
    // are included once, and the symbols of the others are aliases of the first one's.
    {
        std::unordered_map<std::string, std::string> symbolOfContent;
        std::ostringstream s;
        s << "/* " << generatedNotice << " */\n\n";
        for (const auto& list : resources)
            for (const auto& r : list)
            {
                const auto [first, isNew] = symbolOfContent.emplace (readFile (directory + "/" + r.file), r.symbol);
                s << "    .globl " << r.symbol << "\n"
                  << "    .hidden " << r.symbol << "\n"
                  << "    .type " << r.symbol << ", @object\n";

                if (! isNew)
                {
                    s << "    .set " << r.symbol << ", " << first->second << "\n"
                      << "    .size " << r.symbol << ", " << wavFileSize << "\n\n";
                    continue;
                }

                s << "    .section .rodata.quorvane_ir,\"a\",@progbits\n"
                  << "    .balign 16\n"
                  << r.symbol << ":\n"
                  << "    .incbin \"" << escapeForAssembler (directory + "/" + r.file) << "\"\n"
                  << "    .if . - " << r.symbol << " - " << wavFileSize << "\n"
                  << "    .error \"" << r.file << " is not " << wavFileSize << " bytes long\"\n"
                  << "    .endif\n"
                  << "    .size " << r.symbol << ", . - " << r.symbol << "\n\n";
            }
        s << "    .section .note.GNU-stack,\"\",@progbits\n";
        writeFile (directory + "/IrIncbin.s", s.str());
    }

    {
        std::ostringstream s;
        s << "// " << generatedNotice << "\n"
          << "// The embedded impulse responses, one RIFF/WAVE file of " << wavFileSize << " bytes each.\n\n"
          << "#pragma once\n\n"
          << "namespace IR_FILES\n{\n";
        for (const auto& list : resources)
            for (const auto& r : list)
                s << "    extern const char* const " << r.name << ";\n"
                  << "    const int " << r.name << "Size = " << wavFileSize << ";\n\n";
        s << "    // Number of entries in namedResourceList and originalFilenames.\n"
          << "    extern const int namedResourceListSize;\n\n"
          << "    // Resource names, in layout order and within a layout in speaker order.\n"
          << "    extern const char* namedResourceList[];\n\n"
          << "    // The name of the file each resource was made from, in the same order.\n"
          << "    extern const char* originalFilenames[];\n\n"
          << "    // The data of a named resource and its size; nullptr and 0 for an unknown name.\n"
          << "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n\n"
          << "    // The original file name of a named resource; nullptr for an unknown name.\n"
          << "    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n"
          << "}\n";
        writeFile (directory + "/IrFiles.h", s.str());
    }

    {
        std::ostringstream s;
        s << "// " << generatedNotice << "\n\n"
          << "#include \"IrFiles.h\"\n\n"
          << "#include <cstring>\n\n"
          << "// Defined in IrIncbin.s.\n"
          << "extern \"C\"\n{\n";
        for (const auto& list : resources)
            for (const auto& r : list)
                s << "    extern const char " << r.symbol << "[];\n";
        s << "}\n\n"
          << "namespace IR_FILES\n{\n"
          << "// Address constants: initialised before any code runs, so the per-layout lists may read\n"
          << "// them during their own static initialisation whatever the order of translation units.\n";
        for (const auto& list : resources)
            for (const auto& r : list)
                s << "const char* const " << r.name << " = " << r.symbol << ";\n";

        s << "\nconst int namedResourceListSize = " << total << ";\n\n"
          << "const char* namedResourceList[] =\n{\n";
        for (const auto& list : resources)
            for (const auto& r : list)
                s << "    \"" << r.name << "\",\n";
        s << "};\n\n"
          << "const char* originalFilenames[] =\n{\n";
        for (const auto& list : resources)
            for (const auto& r : list)
                s << "    \"" << r.name << "\",\n";
        s << "};\n\n"
          << "namespace\n{\n"
          << "struct Entry\n{\n    const char* name;\n    const char* data;\n};\n\n"
          << "const Entry entries[] =\n{\n";
        for (const auto& list : resources)
            for (const auto& r : list)
                s << "    { \"" << r.name << "\", " << r.symbol << " },\n";
        s << "};\n"
          << "} // namespace\n\n"
          << "const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)\n{\n"
          << "    if (resourceNameUTF8 != nullptr)\n"
          << "        for (const auto& entry : entries)\n"
          << "            if (std::strcmp (entry.name, resourceNameUTF8) == 0)\n"
          << "            {\n"
          << "                dataSizeInBytes = " << wavFileSize << ";\n"
          << "                return entry.data;\n"
          << "            }\n\n"
          << "    dataSizeInBytes = 0;\n"
          << "    return nullptr;\n"
          << "}\n\n"
          << "const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)\n{\n"
          << "    if (resourceNameUTF8 != nullptr)\n"
          << "        for (int i = 0; i < namedResourceListSize; ++i)\n"
          << "            if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)\n"
          << "                return originalFilenames[i];\n\n"
          << "    return nullptr;\n"
          << "}\n"
          << "} // namespace IR_FILES\n";
        writeFile (directory + "/IrFiles.cpp", s.str());
    }

    {
        std::ostringstream s;
        s << "// " << generatedNotice << "\n\n"
          << "#pragma once\n\n"
          << "#include \"engine/IrLibrary.h\"\n\n"
          << "namespace quorvane\n{\n";
        for (const auto& layout : layouts)
            s << "extern const IrBinaryList ir_binary_" << layout.responsePrefix << ";\n";
        s << "} // namespace quorvane\n";
        writeFile (directory + "/IrBinaryLists.h", s.str());
    }

    {
        std::ostringstream s;
        s << "// " << generatedNotice << "\n\n"
          << "#include \"IrBinaryLists.h\"\n"
          << "#include \"IrFiles.h\"\n\n"
          << "namespace quorvane\n{\n"
          << "static_assert (numIrLayouts == " << layouts.size() << ", \"the generator and IrLibrary.h disagree on the number of layouts\");\n\n";

        for (std::size_t l = 0; l < layouts.size(); ++l)
        {
            s << "const IrBinaryList ir_binary_" << layouts[l].responsePrefix << "\n{\n";
            for (const auto& r : resources[l])
                s << "    { reinterpret_cast<const unsigned char*> (IR_FILES::" << r.name << "), IR_FILES::" << r.name << "Size },\n";
            s << "};\n\n";
        }

        s << "const std::array<std::reference_wrapper<const IrBinaryList>, numIrLayouts> irBinaryLayoutTable\n{ {\n";
        for (const auto& layout : layouts)
            s << "    std::cref (ir_binary_" << layout.responsePrefix << "),\n";
        s << "} };\n"
          << "} // namespace quorvane\n";
        writeFile (directory + "/IrBinaryLists.cpp", s.str());
    }
}

} // namespace irgen
