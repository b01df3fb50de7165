// WAV PCM files: header reading and writing, 64-frame sample blocks.
#pragma once

#include <cstdint>
#include <string_view>

namespace korv {

// The nine standard sample rates.
inline constexpr int kStandardRates[9] = {8000,  11025, 12000, 16000, 22050,
                                          24000, 32000, 44100, 48000};
bool is_standard_rate(std::int64_t nsr);

// Frames per sample block.
inline constexpr int kBlock = 64;

// ISTAT flags of WAV_RH.
inline constexpr int kMoreAfterData = 1;
inline constexpr int kFactDiffers = 2;
inline constexpr int kSkippedChunk = 4;

// Largest frame count WAV_WH writes (16-bit stereo RIFF size within 2^31-1).
inline constexpr std::int64_t kMaxFrames = 536870902;

// Opens the recording at path for reading on unit lun: an existing regular
// file only (never a folder, a FIFO or a device).  Returns 0 or the errno
// value of the failure.
int open_recording(int lun, std::string_view path);

// Copies the next nbytes sample bytes of unit from to unit to (the input's
// samples into "$INPUT.TMP" when the output replaces the input).  A data
// chunk cut short ends the copy early: its missing samples read as silence.
enum class SampleCopy { Done, ReadFailed, WriteFailed };
SampleCopy copy_sample_bytes(int from, int to, std::int64_t nbytes);

// Reads the header of the WAV file on unit LUN (positioned at its start) and
// leaves the unit at the first sample byte.  NS counts the whole frames the
// data chunk claims that the file really holds; NREM the bytes of the RIFF
// body present after the chunk.  ISTAT: flags on success, minus the step
// code on failure (the error line is then on the screen).
void WAV_RH(int LUN, int& NCH, int& NSR, int& NBPS, std::int64_t& NS, std::int64_t& NREM,
            int& ISTAT);

// Writes the 46-byte header of a file of NS frames.  IERR 0, or -1 after
// the error line.  The caller writes the frames, then a zero pad byte when
// the sample bytes are odd.
void WAV_WH(int LUN, int NCH, int NSR, int NBPS, std::int64_t NS, int& IERR);

// Reads the next 64 frames of unit LUN into X[0..63]: the only channel
// (ICH 0), channel 1 or 2, or the sum of both (3).  Values past the end of
// the file are zeros.  Returns the number of whole frames read, or -1 on a
// read error.
int WAV_RB(int LUN, int ICH, int NBPS, float* X);

// Writes N (0..64) values as PCM samples: to LUN (ICH 0), to the scratch
// unit LUNS (ICH 1, first pass of a stereo output), or as frames of the
// channel-1 sample read back from LUNS and the value (ICH 2).  Returns 0,
// -1 when a write failed, or kReadBackFailed when the read-back failed.
inline constexpr int kReadBackFailed = -2;
int WAV_WB(int LUN, int LUNS, int ICH, int NBPS, int N, const float* X);
// WAV_WB for the roads that stop by exception: a failure throws IoFailure,
// a read failure for the read-back, else a write failure.
void write_block(int LUN, int LUNS, int ICH, int NBPS, int N, const float* X);

// The header display: five lines of a 19-character label and an 11-column
// value (length in frames and in seconds, channels, bytes per sample, rate),
// each after indent blanks.
void header_display(std::int64_t NS, int NCH, int NBPS, int NSR, int indent = 0);

// One value as a 16-bit sample / as an 8-bit sample byte (rounded halves
// away from zero, limited; a NaN gives -32768 / 0).
std::int16_t pcm16(float x);
std::uint8_t pcm8(float x);

}  // namespace korv
