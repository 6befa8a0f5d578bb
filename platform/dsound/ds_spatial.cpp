// 3D buffers and the listener: settings kept as given (left-handed), applied
// to OpenAL with z negated, at once or at the listener's commit.
#include "dsound/ds_internal.h"

namespace ksdsound {

namespace {

// Each setter below edits a copy of a stored parameter structure, checks the whole copy and only
// then stores it, so a refused call changes nothing. For a buffer, Changed3D names the groups that
// differ, and Apply3D sends them to the source now or they wait as bits in pending3D. The listener
// belongs to the Core and is sent whole by ApplyListener, or waits behind listenerPending.
// Core::Commit flushes both kinds. A deferred value is stored at once too, so the getters report
// the latest setting given and not what OpenAL currently has. The OpenAL calls rely on the caller
// holding ApiLock, which makes the context current.
bool ValidVector(const D3DVECTOR& v) { return v.x == v.x && v.y == v.y && v.z == v.z; }

}  // namespace

namespace {

// Plain float equality, so a NaN would count as a change on each comparison; the parameter checks
// keep NaN out of stored vectors.
bool SameVector(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// Compares group by group and returns kSet* bits. Moving a buffer and widening its cone, for
// example, gives 1 | 16 | 8 = 25; two equal structures give 0.
unsigned Changed3D(const DS3DBUFFER& a, const DS3DBUFFER& b) {
    unsigned m = 0;
    // Position and mode travel together because Apply3D picks the position to send from the mode:
    // leaving DS3DMODE_DISABLE must send the stored position again even though the vector itself
    // didn't change.
    if (!SameVector(a.vPosition, b.vPosition) || a.dwMode != b.dwMode) m |= kSetPosition | kSetMode;
    if (!SameVector(a.vVelocity, b.vVelocity)) m |= kSetVelocity;
    if (a.flMinDistance != b.flMinDistance || a.flMaxDistance != b.flMaxDistance) m |= kSetDistances;
    if (a.dwInsideConeAngle != b.dwInsideConeAngle || a.dwOutsideConeAngle != b.dwOutsideConeAngle ||
        a.lConeOutsideVolume != b.lConeOutsideVolume || !SameVector(a.vConeOrientation, b.vConeOrientation))
        m |= kSetCone;
    return m;
}

// Sends the groups in `what`, plus those deferred earlier, reading the values from params3D.
// Passing 0 therefore flushes just the deferred ones, which is how Commit uses it.
void Buffer::Apply3D(unsigned what) {
    what |= pending3D;
    // Cleared before the early return, so a buffer without a source or without 3D control doesn't
    // stay pending. params3D still holds the values.
    pending3D = 0;
    if (!source_ || !Is3D() || !what) return;
    const DS3DBUFFER& p = params3D;
    ALfloat v[3];
    // Head-relative and disabled modes both make the source relative to the listener; they differ
    // in the position sent below.
    if (what & kSetMode) alSourcei(source_, AL_SOURCE_RELATIVE, p.dwMode != DS3DMODE_NORMAL ? AL_TRUE : AL_FALSE);
    if (what & kSetPosition) {
        if (p.dwMode == DS3DMODE_DISABLE) {
            // With the source relative, the origin is the listener's own place, so the sound has
            // no direction or distance. params3D keeps the real position for when the mode changes
            // back.
            alSource3f(source_, AL_POSITION, 0, 0, 0);
        } else {
            ToAl(p.vPosition, v);
            alSourcefv(source_, AL_POSITION, v);
        }
    }
    if (what & kSetVelocity) {
        ToAl(p.vVelocity, v);
        alSourcefv(source_, AL_VELOCITY, v);
    }
    if (what & kSetDistances) {
        alSourcef(source_, AL_REFERENCE_DISTANCE, p.flMinDistance);
        alSourcef(source_, AL_MAX_DISTANCE, p.flMaxDistance);
        // The factor comes from the Core's listener, not from this buffer's settings, and
        // ApplyListener uses the distances bit to send it again when it changes.
        alSourcef(source_, AL_ROLLOFF_FACTOR, core_->listener.flRolloffFactor);
    }
    if (what & kSetCone) {
        alSourcef(source_, AL_CONE_INNER_ANGLE, ALfloat(p.dwInsideConeAngle));
        alSourcef(source_, AL_CONE_OUTER_ANGLE, ALfloat(p.dwOutsideConeAngle));
        // The volume is in hundredths of a decibel while OpenAL wants a linear gain: -2000 is -20
        // dB, a gain of 0.1.
        alSourcef(source_, AL_CONE_OUTER_GAIN, GainOf(p.lConeOutsideVolume));
        ToAl(p.vConeOrientation, v);
        alSourcefv(source_, AL_DIRECTION, v);
    }
}

// Sends every listener setting without comparing, so values deferred earlier go out with an
// immediate one; that is why the pending flag can be dropped first.
void Core::ApplyListener() {
    listenerPending = false;
    const DS3DLISTENER& l = listener;
    ALfloat v[3];
    ToAl(l.vPosition, v);
    alListenerfv(AL_POSITION, v);
    ToAl(l.vVelocity, v);
    alListenerfv(AL_VELOCITY, v);
    ALfloat orientation[6];
    ToAl(l.vOrientFront, orientation);
    // OpenAL takes the orientation as six floats, the front vector followed by the up vector.
    ToAl(l.vOrientTop, orientation + 3);
    alListenerfv(AL_ORIENTATION, orientation);
    alDopplerFactor(l.flDopplerFactor);
    // The distance factor is metres per unit: sound travels 343.3 m/s.
    alSpeedOfSound(343.3f / l.flDistanceFactor);
    // Rolloff is the listener's setting but each OpenAL source's.
    if (l.flRolloffFactor != appliedRolloff) {
        // Recorded so that the walk over all buffers happens only when the factor changes. The
        // initial -1 can't equal a factor that passed CheckListenerParams, so the first such
        // factor is sent.
        appliedRolloff = l.flRolloffFactor;
        for (Buffer* b : buffers) b->Apply3D(kSetDistances);
    }
}

// Between the defer and process calls OpenAL holds the changes back, so the listener and all the
// sources move together and no mix hears half of them. The caller must hold the lock with this
// core's context current.
void Core::Commit() {
    alDeferUpdatesSOFT();
    // The listener goes first: a new rolloff runs Apply3D on every buffer, which also flushes its
    // pending bits, and the loop below then handles the buffers still pending.
    if (listenerPending) ApplyListener();
    for (Buffer* b : buffers)
        if (b->pending3D) b->Apply3D(0);
    alProcessUpdatesSOFT();
}

// ---- IDirectSound3DBuffer -------------------------------------------------------------

template <class Change>
HRESULT Spatial::Set(DWORD apply, Change change) {
    // The two flags are exclusive here; any other value is refused before the lock is taken or the
    // change is run.
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    ApiLock lock(owner_->GetCore());
    // The change works on a copy, so a value that fails the check never reaches the stored
    // settings.
    DS3DBUFFER p = owner_->params3D;
    HRESULT hr = change(p);
    if (FAILED(hr)) return hr;
    // Must be taken before the copy is stored, or there would be no difference left to find.
    // Deferred bits are added to those already waiting, so several deferred calls accumulate until
    // they are applied.
    const unsigned changed = Changed3D(owner_->params3D, p);
    owner_->params3D = p;
    if (apply == DS3D_DEFERRED)
        owner_->pending3D |= changed;
    else
        owner_->Apply3D(changed);
    return DS_OK;
}

HRESULT Spatial::GetAllParameters(LPDS3DBUFFER params) {
    // The caller must fill in dwSize before the call; with a wrong size nothing is written.
    if (!params || params->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    ApiLock lock(owner_->GetCore());
    *params = owner_->params3D;
    return DS_OK;
}

HRESULT Spatial::GetConeAngles(LPDWORD inside, LPDWORD outside) {
    // Both pointers are required, even from a caller that wants one angle.
    if (!inside || !outside) return DSERR_INVALIDPARAM;
    *inside = owner_->params3D.dwInsideConeAngle;
    *outside = owner_->params3D.dwOutsideConeAngle;
    return DS_OK;
}

HRESULT Spatial::GetConeOrientation(D3DVECTOR* orientation) {
    if (!orientation) return DSERR_INVALIDPARAM;
    *orientation = owner_->params3D.vConeOrientation;
    return DS_OK;
}

HRESULT Spatial::GetConeOutsideVolume(LPLONG volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    *volume = owner_->params3D.lConeOutsideVolume;
    return DS_OK;
}

HRESULT Spatial::GetMaxDistance(D3DVALUE* distance) {
    if (!distance) return DSERR_INVALIDPARAM;
    *distance = owner_->params3D.flMaxDistance;
    return DS_OK;
}

HRESULT Spatial::GetMinDistance(D3DVALUE* distance) {
    if (!distance) return DSERR_INVALIDPARAM;
    *distance = owner_->params3D.flMinDistance;
    return DS_OK;
}

HRESULT Spatial::GetMode(LPDWORD mode) {
    if (!mode) return DSERR_INVALIDPARAM;
    *mode = owner_->params3D.dwMode;
    return DS_OK;
}

HRESULT Spatial::GetPosition(D3DVECTOR* position) {
    if (!position) return DSERR_INVALIDPARAM;
    *position = owner_->params3D.vPosition;
    return DS_OK;
}

HRESULT Spatial::GetVelocity(D3DVECTOR* velocity) {
    if (!velocity) return DSERR_INVALIDPARAM;
    *velocity = owner_->params3D.vVelocity;
    return DS_OK;
}

namespace {

// Checks the complete structure, whichever field was changed. Limits themselves are accepted, and
// equal inside and outside angles are allowed; inside 90 with outside 60 is refused.
HRESULT CheckBufferParams(const DS3DBUFFER& p) {
    if (p.dwInsideConeAngle > DS3D_MAXCONEANGLE || p.dwOutsideConeAngle > DS3D_MAXCONEANGLE ||
        p.dwInsideConeAngle > p.dwOutsideConeAngle)
        return DSERR_INVALIDPARAM;
    if (p.lConeOutsideVolume < DSBVOLUME_MIN || p.lConeOutsideVolume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    // Written as a negated comparison so that NaN is refused as well as zero and negative
    // distances.
    if (!(p.flMinDistance > 0) || !(p.flMaxDistance > 0)) return DSERR_INVALIDPARAM;
    // dwMode is unsigned and DS3DMODE_DISABLE is the highest mode, so one comparison covers the
    // range.
    if (p.dwMode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
    if (!ValidVector(p.vPosition) || !ValidVector(p.vVelocity) || !ValidVector(p.vConeOrientation))
        return DSERR_INVALIDPARAM;
    return DS_OK;
}

}  // namespace

HRESULT Spatial::SetAllParameters(LPCDS3DBUFFER params, DWORD apply) {
    if (!params || params->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](DS3DBUFFER& p) {
        // Replaces every field, including dwSize, which was just checked to be the structure's own
        // size.
        p = *params;
        return CheckBufferParams(p);
    });
}

// Both angles change before the check, so 30/60 can become 90/120 in one call without passing
// through an inside angle larger than the outside one.
HRESULT Spatial::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.dwInsideConeAngle = inside;
        p.dwOutsideConeAngle = outside;
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.vConeOrientation = {x, y, z};
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetConeOutsideVolume(LONG volume, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.lConeOutsideVolume = volume;
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetMaxDistance(D3DVALUE distance, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.flMaxDistance = distance;
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetMinDistance(D3DVALUE distance, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.flMinDistance = distance;
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetMode(DWORD mode, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.dwMode = mode;
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.vPosition = {x, y, z};
        return CheckBufferParams(p);
    });
}

HRESULT Spatial::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    return Set(apply, [&](DS3DBUFFER& p) {
        p.vVelocity = {x, y, z};
        return CheckBufferParams(p);
    });
}

// ---- IDirectSound3DListener -------------------------------------------------------------

template <class Change>
HRESULT Listener::Set(DWORD apply, Change change) {
    // As for buffers, the flag must be exactly one of the two.
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    Core* core = owner_->GetCore();
    ApiLock lock(core);
    DS3DLISTENER l = core->listener;
    HRESULT hr = change(l);
    if (FAILED(hr)) return hr;
    // Stored for both cases. A deferred call only raises the flag, and the values wait here until
    // Commit or the next immediate listener call sends them.
    core->listener = l;
    if (apply == DS3D_DEFERRED)
        core->listenerPending = true;
    else
        core->ApplyListener();
    return DS_OK;
}

namespace {

HRESULT CheckListenerParams(const DS3DLISTENER& l) {
    // Zero must be refused because ApplyListener divides the speed of sound by this factor: 0.5
    // metres per unit gives 686.6 units per second.
    if (!(l.flDistanceFactor > 0)) return DSERR_INVALIDPARAM;
    // Zero is allowed for rolloff and Doppler, where it turns the effect off; the negated range
    // tests refuse NaN too.
    if (!(l.flRolloffFactor >= 0 && l.flRolloffFactor <= DS3D_MAXROLLOFFFACTOR)) return DSERR_INVALIDPARAM;
    if (!(l.flDopplerFactor >= 0 && l.flDopplerFactor <= DS3D_MAXDOPPLERFACTOR)) return DSERR_INVALIDPARAM;
    if (!ValidVector(l.vPosition) || !ValidVector(l.vVelocity) || !ValidVector(l.vOrientFront) ||
        !ValidVector(l.vOrientTop))
        return DSERR_INVALIDPARAM;
    return DS_OK;
}

}  // namespace

HRESULT Listener::GetAllParameters(LPDS3DLISTENER params) {
    if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    ApiLock lock(owner_->GetCore());
    *params = owner_->GetCore()->listener;
    return DS_OK;
}

HRESULT Listener::GetDistanceFactor(D3DVALUE* factor) {
    if (!factor) return DSERR_INVALIDPARAM;
    *factor = owner_->GetCore()->listener.flDistanceFactor;
    return DS_OK;
}

HRESULT Listener::GetDopplerFactor(D3DVALUE* factor) {
    if (!factor) return DSERR_INVALIDPARAM;
    *factor = owner_->GetCore()->listener.flDopplerFactor;
    return DS_OK;
}

HRESULT Listener::GetOrientation(D3DVECTOR* front, D3DVECTOR* top) {
    if (!front || !top) return DSERR_INVALIDPARAM;
    *front = owner_->GetCore()->listener.vOrientFront;
    *top = owner_->GetCore()->listener.vOrientTop;
    return DS_OK;
}

HRESULT Listener::GetPosition(D3DVECTOR* position) {
    if (!position) return DSERR_INVALIDPARAM;
    *position = owner_->GetCore()->listener.vPosition;
    return DS_OK;
}

HRESULT Listener::GetRolloffFactor(D3DVALUE* factor) {
    if (!factor) return DSERR_INVALIDPARAM;
    *factor = owner_->GetCore()->listener.flRolloffFactor;
    return DS_OK;
}

HRESULT Listener::GetVelocity(D3DVECTOR* velocity) {
    if (!velocity) return DSERR_INVALIDPARAM;
    *velocity = owner_->GetCore()->listener.vVelocity;
    return DS_OK;
}

HRESULT Listener::SetAllParameters(LPCDS3DLISTENER params, DWORD apply) {
    if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    return Set(apply, [&](DS3DLISTENER& l) {
        l = *params;
        return CheckListenerParams(l);
    });
}

HRESULT Listener::SetDistanceFactor(D3DVALUE factor, DWORD apply) {
    return Set(apply, [&](DS3DLISTENER& l) {
        l.flDistanceFactor = factor;
        return CheckListenerParams(l);
    });
}

HRESULT Listener::SetDopplerFactor(D3DVALUE factor, DWORD apply) {
    return Set(apply, [&](DS3DLISTENER& l) {
        l.flDopplerFactor = factor;
        return CheckListenerParams(l);
    });
}

HRESULT Listener::SetOrientation(D3DVALUE frontX, D3DVALUE frontY, D3DVALUE frontZ, D3DVALUE topX, D3DVALUE topY,
                                 D3DVALUE topZ, DWORD apply) {
    // Front and top are replaced together, so a single apply never pairs a new front with an old
    // top.
    return Set(apply, [&](DS3DLISTENER& l) {
        l.vOrientFront = {frontX, frontY, frontZ};
        l.vOrientTop = {topX, topY, topZ};
        return CheckListenerParams(l);
    });
}

HRESULT Listener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    return Set(apply, [&](DS3DLISTENER& l) {
        l.vPosition = {x, y, z};
        return CheckListenerParams(l);
    });
}

HRESULT Listener::SetRolloffFactor(D3DVALUE factor, DWORD apply) {
    return Set(apply, [&](DS3DLISTENER& l) {
        l.flRolloffFactor = factor;
        return CheckListenerParams(l);
    });
}

HRESULT Listener::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    return Set(apply, [&](DS3DLISTENER& l) {
        l.vVelocity = {x, y, z};
        return CheckListenerParams(l);
    });
}

HRESULT Listener::CommitDeferredSettings() {
    Core* core = owner_->GetCore();
    ApiLock lock(core);
    // Reaches every buffer of the core, not only the one this interface is a view of.
    core->Commit();
    return DS_OK;
}

}  // namespace ksdsound
