#pragma once

#include "Tables.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace irgen
{

/** The embedded files' rate and length: what the generator makes at this rate is padded with
    silence to this many frames. */
constexpr std::uint32_t wavSampleRate = 192000;
constexpr std::uint32_t wavFrames = 32768;
constexpr std::size_t wavFileSize = 262846;

/** The embedded file: RIFF/WAVE with JUNK, fmt (IEEE float, 2 channels, 192 kHz), fact, an empty
    bext block and 32768 interleaved frames, left ear first. Always exactly wavFileSize bytes. */
std::vector<std::uint8_t> makeWav (const std::vector<float>& left, const std::vector<float>& right);

/** One embedded file: its resource name, its file name and the symbol the assembler gives it. */
struct Resource
{
    std::string name;      // Stereo_01_L_wav
    std::string file;      // Stereo_01_L.wav
    std::string symbol;    // quorvane_ir_Stereo_01_L_wav
};

/** Resources of every layout, in layout order and, within a layout, in speaker order. */
std::vector<std::vector<Resource>> resourcesByLayout (const std::vector<LayoutDefinition>& layouts);

/** Writes the assembler file, IrFiles.h/.cpp and IrBinaryLists.h/.cpp into `directory`, where the
    resources' files already are; `resources` is resourcesByLayout (layouts). */
void writeSources (const std::string& directory,
                   const std::vector<LayoutDefinition>& layouts,
                   const std::vector<std::vector<Resource>>& resources);

/** Writes `bytes` to `path`; throws std::runtime_error on failure. */
void writeFile (const std::string& path, const std::string& bytes);
void writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes);

/** The bytes of the file at `path`; throws std::runtime_error on failure. */
std::string readFile (const std::string& path);

} // namespace irgen
