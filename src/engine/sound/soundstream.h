// A streamed sound: an Ogg Vorbis file decoded into a ring buffer of the
// sound device that is refilled once per frame, behind the play cursor.
//
// The ring is 529,200 bytes (3 s of 44.1 kHz 16-bit stereo, 6 s of mono),
// also the size of the staging buffer decoded into. Refill compares the play
// cursor with the write position: everything from the write position up to
// one block behind the cursor (or up to the ring's end when the cursor has
// wrapped) is decoded and written, so the ring always holds what plays in
// the next seconds. At the end of the file decoding goes on from its start,
// so a stream plays round and round without a gap; the first fill wraps
// the same way, so a file shorter than the ring loops from the start too.
// Files are read through g_pFileSystem (packed or on disk). One thread.
#pragma once
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dsound.h"

struct TFsHandle;

class CSoundStream {
public:
    static const uint32_t kRingBytes = 529200;

    CSoundStream() = default;
    ~CSoundStream();
    CSoundStream(const CSoundStream&) = delete;
    CSoundStream& operator=(const CSoundStream&) = delete;

    // Opens the file, makes the stream buffer on the device and fills the
    // ring. 0 on success; otherwise the failure is reported with the path
    // (the sound system's messages) and nothing is held.
    int32_t Open(IDirectSound8* device, const char* path);
    // Writes what has played since the last call (see above). Does nothing
    // while the play cursor is within the first block.
    void Refill();
    // Releases the buffer and the file.
    void Close();

    IDirectSoundBuffer8* Buffer() const { return m_pBuffer; }
    uint32_t WritePosition() const { return m_WritePos; }
    uint16_t BlockAlign() const { return m_BlockAlign; }

    // The file callbacks vorbisfile reads through (the datasource is the stream).
    static size_t ReadCallback(void* ptr, size_t size, size_t count, void* stream);
    static int SeekCallback(void* stream, ogg_int64_t offset, int origin);
    static int CloseCallback(void* stream);
    static long TellCallback(void* stream);

private:
    // Decodes up to n bytes into the staging buffer from `at`; answers the
    // bytes decoded; *ended when the stream's end was reached.
    uint32_t Decode(uint32_t at, uint32_t n, bool* ended);
    // Decodes n bytes (from the start again at the end of the file) and
    // writes them at the write position. False when the buffer would not lock.
    bool Fill(uint32_t n);
    bool WriteRing(const uint8_t* bytes, uint32_t n);
    // Says a file cut short, and bytes after its last page, once it is open.
    void SayHowTheFileEnds();

    IDirectSoundBuffer8* m_pBuffer = nullptr;
    TFsHandle* m_pFile = nullptr;
    bool m_bEof = false;  // the last file read was short
    bool m_bVorbisOpen = false;
    bool m_bDamageSaid = false;  // a decoding fault was reported for this play
    OggVorbis_File m_Vorbis{};
    std::vector<uint8_t> m_Staging;
    uint32_t m_WritePos = 0;
    uint16_t m_BlockAlign = 4;
    std::string m_Path;
};
