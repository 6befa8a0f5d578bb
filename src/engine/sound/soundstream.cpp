// Streamed sounds: Ogg Vorbis decoding into the device's ring, refilled
// behind the play cursor.
#include "sound/soundstream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/util/utils.h"
#include "core/host.h"

namespace {

// ov_read hands out at most this many bytes at a time.
const int kDecodeChunk = 4096;
// An Ogg page's fixed header, before its lacing values.
const size_t kOggPageHeader = 27;
// The largest Ogg page: its header, 255 lacing values and 255 segments of 255 bytes.
const int32_t kOggLargestPage = 27 + 255 + 255 * 255;
// The header-type bit of the page that closes a stream.
const uint8_t kOggEndOfStream = 0x04;

// True when the file's last bytes (up to a page's worth) end with a whole page
// that closes its stream. A file cut short ends inside a page, or on a page
// that does not close the stream; vorbisfile plays such a file as far as it
// goes without a word, so the end is looked at here.
bool OggEndsWhole(const std::vector<uint8_t>& tail) {
    if (tail.size() < kOggPageHeader) return false;
    for (size_t p = tail.size() - kOggPageHeader + 1; p-- > 0;) {
        if (std::memcmp(&tail[p], "OggS", 4) != 0) continue;
        const size_t segments = tail[p + kOggPageHeader - 1];
        if (p + kOggPageHeader + segments > tail.size()) continue;
        size_t length = kOggPageHeader + segments;
        for (size_t k = 0; k < segments; ++k) length += tail[p + kOggPageHeader + k];
        // A capture pattern inside a page's data is passed over: only a page
        // that runs exactly to the end counts.
        if (p + length == tail.size()) return (tail[p + 5] & kOggEndOfStream) != 0;
    }
    return false;
}

// The length of the whole Ogg page that starts at `at`, or 0 when none does
// (no capture pattern there, or the page runs past the bytes).
size_t OggPageAt(const std::vector<uint8_t>& bytes, size_t at) {
    if (at + kOggPageHeader > bytes.size() || std::memcmp(&bytes[at], "OggS", 4) != 0) return 0;
    const size_t segments = bytes[at + kOggPageHeader - 1];
    if (at + kOggPageHeader + segments > bytes.size()) return 0;
    size_t length = kOggPageHeader + segments;
    for (size_t k = 0; k < segments; ++k) length += bytes[at + kOggPageHeader + k];
    return at + length <= bytes.size() ? length : 0;
}

}  // namespace

CSoundStream::~CSoundStream() { Close(); }

size_t CSoundStream::ReadCallback(void* ptr, size_t size, size_t count, void* stream) {
    CSoundStream* s = static_cast<CSoundStream*>(stream);
    if (!s->m_pFile || size == 0) return 0;
    const size_t wanted = size * count;
    const size_t got = g_pFileSystem->Read(ptr, wanted, s->m_pFile);
    if (got < wanted) s->m_bEof = true;
    return got / size;
}

int CSoundStream::SeekCallback(void* stream, ogg_int64_t offset, int origin) {
    CSoundStream* s = static_cast<CSoundStream*>(stream);
    if (!s->m_pFile) return -1;
    if (origin == 3) origin = 0;
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    return g_pFileSystem->Seek(s->m_pFile, int32_t(offset), origin) == 0 ? 0 : -1;
}

int CSoundStream::CloseCallback(void* stream) {
    CSoundStream* s = static_cast<CSoundStream*>(stream);
    if (s->m_pFile) g_pFileSystem->Close(s->m_pFile);
    s->m_pFile = nullptr;
    return 0;
}

long CSoundStream::TellCallback(void* stream) {
    CSoundStream* s = static_cast<CSoundStream*>(stream);
    return s->m_pFile ? long(g_pFileSystem->Tell(s->m_pFile)) : -1;
}

// Opening the file, the decoder and the buffer may each fail; Close undoes them at one place.
int32_t CSoundStream::Open(IDirectSound8* device, const char* path) {
    Close();
    m_Path = path ? path : "";
    m_Staging.assign(kRingBytes, 0);
    m_pFile = g_pFileSystem ? g_pFileSystem->Open(m_Path.c_str(), "rb") : nullptr;
    m_bDamageSaid = false;
    const ov_callbacks callbacks = {&ReadCallback, &SeekCallback, &CloseCallback, &TellCallback};
    const int opened = m_pFile ? ov_open_callbacks(this, &m_Vorbis, nullptr, 0, callbacks) : OV_EREAD;
    if (opened != 0) {
        // The design's line, "Error Open ogg file <path>", with the reason
        // on the same line: a reader of the log (or a search for the file's
        // name) meets the reason with the name.
        ReportMessage(TempFormat("Error Open ogg file %s: %s", m_Path.c_str(),
                                 !m_pFile                  ? "it cannot be opened"
                                 : opened == OV_ENOTVORBIS ? "not an Ogg Vorbis stream"
                                 : opened == OV_EBADHEADER ? "its Vorbis headers are damaged"
                                 : opened == OV_EVERSION   ? "a Vorbis version this reader does not know"
                                                           : "it cannot be read"));
        Close();
        return 1;
    }
    m_bVorbisOpen = true;
    const vorbis_info* info = ov_info(&m_Vorbis, -1);
    if (!info || info->channels < 1 || info->channels > 2) {
        ReportMessage(TempFormat("Error Open ogg file %s: %d channels (the game plays 1 or 2)", m_Path.c_str(),
                                 info ? info->channels : 0));
        Close();
        return 1;
    }
    SayHowTheFileEnds();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = WORD(info->channels);
    format.nSamplesPerSec = DWORD(info->rate);
    format.nBlockAlign = info->channels == 2 ? 4 : 2;
    format.wBitsPerSample = 16;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    m_BlockAlign = format.nBlockAlign;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_LOCSOFTWARE;
    desc.dwBufferBytes = kRingBytes;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    if (!device || FAILED(device->CreateSoundBuffer(&desc, &buffer, nullptr)) ||
        FAILED(buffer->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&m_pBuffer)))) {
        if (buffer) buffer->Release();
        ReportMessage(TempFormat("Error Creating Streaming buffers  %s", m_Path.c_str()));
        Close();
        return 1;
    }
    buffer->Release();
    m_WritePos = 0;
    bool ended = false;
    const uint32_t first = Decode(0, kRingBytes, &ended);
    if (first == 0) {
        ReportMessage(TempFormat("Error Reading ogg file %s", m_Path.c_str()));
        Close();
        return 1;
    }
    // The first fill goes round the file as often as it must to fill the
    // ring, so that a file shorter than the ring loops without a gap.
    bool written = WriteRing(m_Staging.data(), first);
    if (written && first < kRingBytes) written = Fill(kRingBytes - first);
    if (!written) {
        ReportMessage(TempFormat("Error Writing to Streaming buffers %s", m_Path.c_str()));
        Close();
        return 1;
    }
    return 0;
}

// vorbisfile plays a file cut short as far as it goes, and passes over
// bytes after the stream's last page, without a word: the end is looked at
// here. From where vorbisfile found its last page, the whole pages that
// follow are walked to the stream's end; what comes after that is either
// the start of a page cut off (the file is cut short) or bytes that are no
// Ogg pages at all (data appended to the file, which is not the same fault
// and must not be called one). A stream whose last page does not close it
// was cut at a page's end.
void CSoundStream::SayHowTheFileEnds() {
    const int32_t size = g_pFileSystem->GetSize(m_pFile);
    const ogg_int64_t total = ov_seekable(&m_Vorbis) ? ov_raw_total(&m_Vorbis, -1) : -1;
    const int32_t last = total >= 0 && total <= size ? int32_t(total) : size;
    const int32_t from = std::max<int32_t>(0, last - kOggLargestPage);
    const int32_t to = int32_t(std::min<int64_t>(size, int64_t(last) + 2 * int64_t(kOggLargestPage)));
    std::vector<uint8_t> bytes(size_t(to - from));
    const ogg_int64_t position = ov_raw_tell(&m_Vorbis);
    const bool read = g_pFileSystem->Seek(m_pFile, from, SEEK_SET) == 0 &&
                      g_pFileSystem->Read(bytes.data(), bytes.size(), m_pFile) == bytes.size();
    // Back to where vorbisfile left its reading: it does not seek to a place it believes it is at.
    if (position >= 0 && position <= INT32_MAX) g_pFileSystem->Seek(m_pFile, int32_t(position), SEEK_SET);
    if (!read) return;
    size_t end = size_t(last - from);
    while (const size_t length = OggPageAt(bytes, end)) end += length;
    const size_t left = bytes.size() - end;
    const bool pageCutOff = left > 0 && std::memcmp(&bytes[end], "OggS", std::min<size_t>(left, 4)) == 0;
    if (left > 0 && !pageCutOff)
        ReportMessage(
            TempFormat("WARNING: sound file '%s' has %d bytes after the end of its sound that are no "
                       "Ogg pages (data appended to it); they are passed over",
                       m_Path.c_str(), size - (from + int32_t(end))));
    bytes.resize(end);
    if (pageCutOff || !OggEndsWhole(bytes))
        ReportMessage(
            TempFormat("WARNING: sound file '%s' is cut short (it ends inside its data); it plays as far as "
                       "it goes",
                       m_Path.c_str()));
}

void CSoundStream::Close() {
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    if (m_bVorbisOpen) {
        ov_clear(&m_Vorbis);  // closes the file through the callback
        m_bVorbisOpen = false;
    }
    if (m_pFile) {
        g_pFileSystem->Close(m_pFile);
        m_pFile = nullptr;
    }
    std::vector<uint8_t>().swap(m_Staging);
    m_WritePos = 0;
    m_bEof = false;
}

uint32_t CSoundStream::Decode(uint32_t at, uint32_t n, bool* ended) {
    uint32_t done = 0;
    *ended = false;
    while (done < n) {
        int section = 0;
        const int want = int(std::min<uint32_t>(n - done, kDecodeChunk));
        const long got =
            ov_read(&m_Vorbis, reinterpret_cast<char*>(m_Staging.data() + at + done), want, 0, 2, 1, &section);
        if (got == 0) *ended = true;
        if (got < 0 && !m_bDamageSaid) {
            // Said once a play: a looping file meets the same damage on every round.
            m_bDamageSaid = true;
            ReportMessage(TempFormat("WARNING: sound file '%s' is damaged (%s); the damaged part is left out",
                                     m_Path.c_str(), got == OV_HOLE ? "a page is missing or broken" : "a broken link"));
        }
        if (got <= 0) break;
        done += uint32_t(got);
    }
    return done - done % m_BlockAlign;
}

bool CSoundStream::WriteRing(const uint8_t* bytes, uint32_t n) {
    if (n == 0) return true;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = m_pBuffer->Lock(m_WritePos, n, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST) {
        m_pBuffer->Restore();
        hr = m_pBuffer->Lock(m_WritePos, n, &p1, &n1, &p2, &n2, 0);
    }
    if (FAILED(hr)) return false;
    const bool whole = n1 >= n;  // the first part must cover everything
    if (whole) std::memcpy(p1, bytes, n);
    m_pBuffer->Unlock(p1, n1, p2, n2);
    if (!whole) return false;
    m_WritePos = (m_WritePos + n) % kRingBytes;
    return true;
}

bool CSoundStream::Fill(uint32_t n) {
    // n never crosses the ring's end: callers stop there.
    uint32_t left = n;
    int emptyPasses = 0;
    while (left > 0) {
        bool ended = false;
        const uint32_t got = Decode(0, left, &ended);
        if (!WriteRing(m_Staging.data(), got)) return false;
        left -= got;
        if (left == 0) break;
        if (!ended) return true;  // a decoding error: try again next frame
        // The end of the file: go on from its start.
        ov_pcm_seek(&m_Vorbis, 0);
        m_bEof = false;
        if (got == 0 && ++emptyPasses > 1) return true;  // a stream with no samples
    }
    return true;
}

void CSoundStream::Refill() {
    if (!m_pBuffer) return;
    DWORD play = 0;
    if (FAILED(m_pBuffer->GetCurrentPosition(&play, nullptr)) || play < m_BlockAlign) return;
    const uint32_t target = play - m_BlockAlign;
    if (target > m_WritePos)
        Fill(target - m_WritePos);
    else if (target < m_WritePos)
        Fill(kRingBytes - m_WritePos);
}
