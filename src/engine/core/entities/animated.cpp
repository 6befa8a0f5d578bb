// The animated entity (see animated.h).
#include "core/entities/animated.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/animator/animmanager.h"
#include "core/animator/bonecontrol.h"
#include "core/parser/numrange.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gphanim.h"
#include "graphics/gxmath.h"
#include "core/host.h"

CEBase* CEAnimated::CreateFunc() { return new CEAnimated; }

namespace {

const char* NameOr(const char* name) { return name ? name : "(null)"; }

// An entry's weight in a random animation list: a whole number (tunable).
// Past a million the shares lose nothing by being smaller; a negative
// weight, or digits past 32 bits (once cut to any int), is no share.
const TNumRange kAnimListWeightRange = {0.0, 1e6};

// The weight written (blanks around it allowed), or -1 when it is no whole
// number within the range.
int32_t ListWeight(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin) return -1;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !InNumRange(double(value), kAnimListWeightRange)) return -1;
    return static_cast<int32_t>(value);
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// ---- the table entry ----

GtAnimAnimation* TAnimEntityEntry::PickAnimation() {
    if (thresholds.empty()) return current;
    float r = RandomUnit();
    const size_t last = thresholds.size() - 1;
    for (size_t i = last + 1; i-- > 0;) {
        const bool candidate = i == last ? r > thresholds[i] : (thresholds[i] < r && r < thresholds[i + 1]);
        if (!candidate) continue;
        if (randomAnims[i] != current) {
            current = randomAnims[i];
            return current;
        }
        r -= thresholds[i];
    }
    current = firstInFile;
    return current;
}

// ---- the entity ----

CEAnimated::CEAnimated() : m_Table(kTableSize) {
    for (CAnimChannel& channel : m_Channels) channel.SetOwner(this);
}

CEAnimated::~CEAnimated() {
    // Destroy normally ran; whatever it left is freed without telling anyone.
    for (CAnimMarkerHandler* handler : m_MarkerHandlers) delete handler;
    m_MarkerHandlers.clear();
    FreeMatrices();
    for (auto& p : m_PoolB)
        if (p->own) FreeMarkerCopies(*p->own);
    delete m_BoneController;
}

int32_t CEAnimated::Init(TEntityDef* def) {
    if (int32_t failed = CEPhysical::Init(def)) return failed;
    m_Table.assign(kTableSize, TAnimEntityEntry());
    for (int32_t id = 0; id < kTableSize; ++id) {
        TAnimEntityEntry& entry = m_Table[static_cast<size_t>(id)];
        if (def->animFiles[id][0] != '\0')
            LoadAnimations(id, def->animFiles[id]);
        else
            entry.current = m_Table[0].current;
        const TAnimTableEntry& markers = def->anims[id];
        for (int32_t i = 0; i < markers.markers.Count(); ++i) entry.markers.push_back(markers.markers[i]);
        for (int32_t i = 0; i < markers.inverseMarkers.Count(); ++i)
            entry.inverseMarkers.push_back(markers.inverseMarkers[i]);
    }
    m_PoolA.clear();
    m_PoolB.clear();
    for (int32_t i = 0; i < kPoolSize; ++i) {
        m_PoolA.push_back(std::make_unique<TAnimPlayback>());
        m_PoolB.push_back(std::make_unique<TAnimPlayback>());
        m_PoolB.back()->own = std::make_unique<TAnimRequest>();
    }
    for (CAnimChannel& channel : m_Channels) {
        channel.SetOwner(this);
        channel.Clear();
    }
    m_Row = 0;
    CreateMarkerHandlers();
    delete m_BoneController;
    m_BoneController = new CBoneController;
    m_BoneController->Init(this);
    m_BoneController->Reset();
    return 0;
}

void CEAnimated::LoadAnimations(int32_t id, const char* fileName) {
    if (id < 0 || id >= kTableSize || !fileName) return;
    TAnimEntityEntry& entry = m_Table[static_cast<size_t>(id)];
    GtAnimAnimation* fallback = m_Table[0].current;
    // Without the animation system (a game run without the engine) there is
    // nothing to attach and nothing to say.
    if (!g_pAnimManager) {
        entry.current = fallback;
        return;
    }
    const char* dot = std::strchr(fileName, '.');
    if (dot && std::strstr(dot + 1, "anl")) {
        TFsHandle* file = g_pFileSystem ? g_pFileSystem->Open(fileName, "rb") : nullptr;
        std::string text;
        if (file) {
            const int32_t size = g_pFileSystem->GetSize(file);
            if (size > 0) {
                text.resize(static_cast<size_t>(size));
                text.resize(g_pFileSystem->Read(&text[0], text.size(), file));
            }
            g_pFileSystem->Close(file);
        } else {
            ReportMessage(TempFormat("WARNING: couldn't open animation list '%s' (index = %i) for entity '%s'",
                                     fileName, id, NameOr(m_Name)));
        }
        LoadRandomAnimList(entry, text.data(), text.size(), fileName, fallback);
        // The first draw now, so that the ids without a file of their own
        // (which take entry 0's animation) have one.
        if (entry.randomAnims.empty() && !entry.current) entry.current = fallback;
        entry.PickAnimation();
        return;
    }
    GtAnimAnimation* animation = g_pAnimManager ? g_pAnimManager->LoadAnimationFromFile(fileName) : nullptr;
    if (!animation) {
        ReportMessage(TempFormat("WARNING: couldn't attach animation '%s' (index = %i) for entity '%s'", fileName, id,
                                 NameOr(m_Name)));
        animation = fallback;
    }
    entry.current = animation;
}

// Reads "name, weight" lines; each problem is said with the list's name and
// the line.
void CEAnimated::LoadRandomAnimList(TAnimEntityEntry& entry, const char* text, size_t length, const char* listName,
                                    GtAnimAnimation* fallback) {
    std::vector<GtAnimAnimation*> animations;
    std::vector<int32_t> weights;
    std::string collected;
    bool afterComma = false;
    int32_t line = 1;
    int32_t entryLine = 1;  // where the text collected began
    bool blank = true;      // the text collected holds only blanks
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (c == '"') continue;
        if (c == '\r' || c == '\n') {
            // A line end after a comma closes the entry with its weight;
            // one after no comma (a blank line, the LF of a CR LF) is ignored.
            if (afterComma) {
                // Departure: the design reads the weight's leading digits
                // (none gives 0, digits past 32 bits are cut to an int). A
                // weight that is no whole number from 0 to a million is said
                // and its entry left out of the list instead (a share of 0
                // among the others' would upset the order of the thresholds).
                const int32_t weight = ListWeight(collected);
                if (weight < 0) {
                    ReportMessage(
                        TempFormat("WARNING: animation list '%s', line %d: weight '%s' is no whole number "
                                   "from %s: the entry is left out",
                                   listName, c == '\n' ? line - 1 : line, Trimmed(collected).substr(0, 60).c_str(),
                                   NumRangeText(kAnimListWeightRange).c_str()));
                    animations.pop_back();
                } else {
                    weights.push_back(weight);
                }
                collected.clear();
                blank = true;
                afterComma = false;
            }
            continue;
        }
        if (c == ',' && !afterComma) {
            const std::string name = Trimmed(collected);
            GtAnimAnimation* animation =
                g_pAnimManager && !name.empty() ? g_pAnimManager->LoadAnimationFromFile(name.c_str()) : nullptr;
            if (!animation) {
                ReportMessage(TempFormat("WARNING: couldn't attach animation:'%s' from list '%s' (line %d)",
                                         name.c_str(), listName, line));
                animation = fallback;
            }
            animations.push_back(animation);
            collected.clear();
            blank = true;
            afterComma = true;
            continue;
        }
        if (blank && c != ' ' && c != '\t') {
            blank = false;
            entryLine = line;
        }
        collected += c;
    }
    // What the list cannot use is said: a last weight without its line end
    // (the entry takes no part in the draws), text that is no entry, and a
    // list without any (the entity then plays its first animation).
    if (afterComma)
        ReportMessage(
            TempFormat("WARNING: animation list '%s', line %d: the last entry's weight has no line end: the "
                       "entry takes no part in the draws",
                       listName, line));
    if (!afterComma && !Trimmed(collected).empty())
        ReportMessage(
            TempFormat("WARNING: animation list '%s', line %d: '%s' is no entry (a name, a comma and a "
                       "weight): left out",
                       listName, entryLine, Trimmed(collected).substr(0, 60).c_str()));
    if (animations.empty())
        ReportMessage(
            TempFormat("WARNING: animation list '%s' holds no entry (a name, a comma and a weight, a line "
                       "each): the first animation plays instead",
                       listName));
    // Only the entries whose weight was read take part; each keeps its own
    // share of [0, 1): entry i owns (t_i, t_i + w_i) with t_0 = 1 - w_0,
    // t_i = t_{i-1} - w_i.
    const size_t count = std::min(animations.size(), weights.size());
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += std::max(0, weights[i]);
    std::vector<std::pair<float, GtAnimAnimation*>> pairs;
    if (sum > 0.0) {
        double t = 1.0;
        for (size_t i = 0; i < count; ++i) {
            t -= std::max(0, weights[i]) / sum;
            pairs.emplace_back(static_cast<float>(t < 0.0 ? 0.0 : t), animations[i]);
        }
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const std::pair<float, GtAnimAnimation*>& a, const std::pair<float, GtAnimAnimation*>& b) {
                             return a.first < b.first;
                         });
    }
    entry.randomAnims.clear();
    entry.thresholds.clear();
    for (const auto& p : pairs) {
        entry.thresholds.push_back(p.first);
        entry.randomAnims.push_back(p.second);
    }
    entry.firstInFile = animations.empty() ? nullptr : animations[0];
    // Without a usable weight the list plays its first animation.
    entry.current = pairs.empty() ? entry.firstInFile : nullptr;
}

void CEAnimated::RegisterMarkerHandler(int32_t handlerId, CAnimMarkerHandler* handler) {
    if (handlerId < 0 || !handler) {
        delete handler;
        return;
    }
    if (static_cast<size_t>(handlerId) >= m_MarkerHandlers.size())
        m_MarkerHandlers.resize(static_cast<size_t>(handlerId) + 1, nullptr);
    delete m_MarkerHandlers[static_cast<size_t>(handlerId)];
    handler->Register(this, handlerId);
    m_MarkerHandlers[static_cast<size_t>(handlerId)] = handler;
}

CAnimMarkerHandler* CEAnimated::GetMarkerHandler(int32_t handlerId) const {
    return handlerId >= 0 && static_cast<size_t>(handlerId) < m_MarkerHandlers.size()
               ? m_MarkerHandlers[static_cast<size_t>(handlerId)]
               : nullptr;
}

bool CEAnimated::TestMarker(int32_t animIndex, CAnimMarkerHandler* handler, float time) {
    if (!handler) return false;
    const TAnimEntityEntry& entry = Entry(animIndex);
    const std::vector<TAnimMarker>& list = animIndex < 0 ? entry.inverseMarkers : entry.markers;
    for (size_t i = list.size(); i-- > 0;) {
        const TAnimMarker& marker = list[i];
        if (marker.handlerId != handler->GetHandlerId()) continue;
        const int32_t firing = handler->GetFired();
        if (firing < 0 || firing >= marker.count || firing >= kAnimMarkerMaxFirings) continue;
        if (time == -1.0f || time >= marker.times[firing]) {
            handler->SetParams(marker.params[firing], marker.paramCounts[firing]);
            return true;
        }
    }
    return false;
}

void CEAnimated::MakeMarkerCopies(TAnimRequest& request) {
    FreeMarkerCopies(request);
    if (request.animIndex == -1) return;
    const TAnimEntityEntry& entry = Entry(request.animIndex);
    const std::vector<TAnimMarker>& list = request.animIndex < 0 ? entry.inverseMarkers : entry.markers;
    for (const TAnimMarker& marker : list) {
        const CAnimMarkerHandler* handler = GetMarkerHandler(marker.handlerId);
        if (!handler) continue;
        CAnimMarkerHandler* copy = handler->Clone();
        copy->SetLimit(marker.count);
        copy->SetRequest(&request);
        request.markerCopies.push_back(copy);
    }
}

void CEAnimated::FreeMarkerCopies(TAnimRequest& request) {
    for (CAnimMarkerHandler* copy : request.markerCopies) delete copy;
    request.markerCopies.clear();
    request.slot.events.clear();
}

// ---- matrices ----

void CEAnimated::BindRequest(TAnimRequest& r) {
    r.initialWeight = r.weight;
    r.targetWeight = -1.0f;
    r.savedWeight = -1.0f;
    r.reserved = -1.0f;
    r.startTime = 0.0f;
    r.endTime = 0.0f;
    if (r.fadeIn < 0.0f) r.fadeIn = 0.0f;
    if (r.fadeOut < 0.0f) r.fadeOut = 0.0f;
    r.defaultLoopMode = r.loopMode;
    r.defaultFadeIn = r.fadeIn;
    r.defaultFadeOut = r.fadeOut;
    r.startOffset = 0.0f;
    r.markerCopies.clear();
    MakeMarkerCopies(r);
    const int32_t id = r.animIndex < 0 ? -r.animIndex : r.animIndex;
    r.animation = id < kTableSize ? m_Table[static_cast<size_t>(id)].PickAnimation() : nullptr;
    I3dObject* object = m_p3dObject;
    r.duration = r.animation && object ? object->GetAnimDuration(r.animation) : 0.0f;
    r.slot = TAnimSlot();
}

void CEAnimated::CopyAnimMatrix(const TAnimMatix& source) {
    auto copy = std::make_unique<TAnimMatix>();
    copy->name = source.name;
    copy->type = source.type;
    copy->rows = source.rows;
    copy->columns = source.columns;
    copy->cells.resize(source.cells.size());
    for (size_t c = 0; c < source.cells.size(); ++c) {
        const TAnimCell& from = source.cells[c];
        TAnimCell& cell = copy->cells[c];
        cell.nextRow = from.nextRow;
        cell.savedRow = -1;
        for (int32_t e = 0; e < kAnimCellEntries; ++e) {
            cell.kinds[e] = from.kinds[e];
            TAnimRequest& r = cell.entries[e];
            const TAnimRequest& f = from.entries[e];
            r.animIndex = f.animIndex;
            r.flags = f.flags;
            r.layer = f.layer;
            r.channel = f.channel;
            r.value = f.value;
            r.weight = f.weight;
            r.loopMode = f.loopMode;
            r.fadeIn = f.fadeIn;
            r.fadeOut = f.fadeOut;
            if (r.animIndex == -1) {
                if (cell.kinds[e] != kAnimKindStop) cell.kinds[e] = -1;
                continue;
            }
            BindRequest(r);
        }
    }
    m_Matrices.push_back(std::move(copy));
}

void CEAnimated::FreeMatrices() {
    for (auto& matrix : m_Matrices)
        for (TAnimCell& cell : matrix->cells)
            for (TAnimRequest& r : cell.entries) FreeMarkerCopies(r);
    m_Matrices.clear();
    m_CurMatrix = nullptr;
    m_StateMatrix = nullptr;
}

void CEAnimated::AttachAnimMatrices(const char* name) {
    m_AnimMatrixName = name ? name : "";
    if (!name || !g_pAnimManager) return;
    bool found = false;
    for (const TAnimMatix* m = g_pAnimManager->FindFirstAnimationMatrix(name); m;
         m = g_pAnimManager->FindNextAnimationMatrix(name)) {
        CopyAnimMatrix(*m);
        found = true;
        if (m->type == kAnimMatrixStateType) m_StateMatrix = m_Matrices.back().get();
    }
    if (found) m_Row = 0;
}

void CEAnimated::BindAnimMatrices() {
    const int32_t type = m_CurMatrix ? m_CurMatrix->type : -1;
    for (CAnimChannel& channel : m_Channels) channel.Clear();
    // The matrix playbacks point at requests of the copies about to go.
    for (auto& p : m_PoolA) {
        p->request = nullptr;
        p->faded.clear();
        p->active = 0;
        p->free = 1;
    }
    for (auto& p : m_PoolB) p->faded.clear();
    if (m_p3dObject) {
        if (std::vector<TAnimSlot*>* list = m_p3dObject->GetAnimList()) {
            for (TAnimSlot* slot : *list) m_p3dObject->FreeAnimation(slot);
            list->clear();
        }
        m_p3dObject->FreeSubHierarchies();
    }
    FreeMatrices();
    const std::string name = m_AnimMatrixName;
    AttachAnimMatrices(name.c_str());
    m_Row = 0;
    if (type >= 0) SwitchAnimMatrixType(type);
}

void CEAnimated::SwitchAnimMatrixType(int32_t type) {
    for (size_t i = m_Matrices.size(); i-- > 0;)
        if (m_Matrices[i]->type == type) {
            m_CurMatrix = m_Matrices[i].get();
            return;
        }
}

int32_t CEAnimated::GetHandsMatrixType() { return m_CurMatrix ? m_CurMatrix->type : 0; }

// ---- playing ----

TAnimPlayback* CEAnimated::FreePlayback(std::vector<std::unique_ptr<TAnimPlayback>>& pool, bool ownRequest) {
    for (auto& p : pool)
        if (p->free && !p->active) return p.get();
    pool.push_back(std::make_unique<TAnimPlayback>());
    if (ownRequest) pool.back()->own = std::make_unique<TAnimRequest>();
    return pool.back().get();
}

void CEAnimated::DetachSlot(TAnimRequest* request) {
    if (!m_p3dObject || !request) return;
    m_p3dObject->FreeAnimation(&request->slot);
    if (std::vector<TAnimSlot*>* list = m_p3dObject->GetAnimList())
        list->erase(std::remove(list->begin(), list->end(), &request->slot), list->end());
}

// The request's kinds share their channel lookup and fade rules, so they stay in one switch.
void CEAnimated::ApplyRequest(TAnimRequest* entry, int32_t kind, float fadeTime, int32_t sync, int32_t loopMode) {
    if (!entry->animation) {
        ReportMessage("Error:210: try to Play NULL Anim");
        return;
    }
    if (entry->channel < 0 || entry->channel >= kChannels) return;
    CAnimChannel& channel = m_Channels[entry->channel];
    if (kind == kAnimKindStop) {
        channel.StopAll(fadeTime);
        return;
    }
    if (kind == kAnimKindNone) return;
    TAnimPlayback* p = channel.FindActive(entry->animIndex);
    const int32_t id = entry->animIndex < 0 ? -entry->animIndex : entry->animIndex;
    GtAnimAnimation* picked = id < kTableSize ? m_Table[static_cast<size_t>(id)].PickAnimation() : nullptr;
    if (!p) {
        if (entry->flags & (kAnimReqProlong | kAnimReqRestart)) return;
        p = FreePlayback(m_PoolA, false);
        p->free = 0;
        p->active = 0;
    } else if (entry->flags & kAnimReqProlong) {
        TAnimRequest* r = p->request;
        r->endTime = g_TotalTime + (fadeTime != 0.0f ? fadeTime : r->fadeOut);
        return;
    } else if (entry->flags & kAnimReqRestart) {
        p->request->weight = entry->weight;
    } else {
        const float end = p->request->endTime;
        if (end == 0.0f || end == -1.0f) return;
        CAnimChannel::Snap(p);
        DetachSlot(p->request);
    }
    if (p->request && p->request != entry) DetachSlot(p->request);
    if (m_p3dObject) m_p3dObject->FreeAnimation(&entry->slot);
    p->request = entry;
    if (picked) entry->animation = picked;
    entry->duration = m_p3dObject && entry->animation ? m_p3dObject->GetAnimDuration(entry->animation) : 0.0f;
    p->fadeInOverride = fadeTime;
    p->fadeOutOverride = fadeTime;
    p->loopMode = loopMode;
    p->kind = kind;
    p->sync = static_cast<uint8_t>(sync != 0);
    channel.Queue(p);
}

void CEAnimated::ApplyCell(TAnimCell* cell, float fadeTime, int32_t sync, int32_t loopMode) {
    for (int32_t e = 0; e < kAnimCellEntries; ++e) {
        const int32_t kind = cell->kinds[e];
        if (kind < 0 || kind == kAnimKindEnd) break;
        ApplyRequest(&cell->entries[e], kind, fadeTime, sync, loopMode);
    }
}

float CEAnimated::ApplyAnimEvent(int32_t column, float fadeTime, int32_t sync, int32_t loopMode) {
    // The design applies the current-type matrix's cell and then the state
    // matrix's, also when the current type is the state matrix's own (type
    // 100): the one cell is applied twice, and each of its entries, one
    // request record, is queued twice in its channel. Both playbacks then
    // share that record: a queued entry's second start moves it behind its
    // own first (it starts a whole length late), and a blend fades the
    // channel's others twice. The state matrix's cell is applied once.
    if (m_CurMatrix && m_CurMatrix != m_StateMatrix)
        if (TAnimCell* cell = m_CurMatrix->Cell(m_Row, column)) ApplyCell(cell, fadeTime, sync, loopMode);
    if (m_StateMatrix)
        if (TAnimCell* cell = m_StateMatrix->Cell(m_Row, column)) {
            ApplyCell(cell, fadeTime, sync, loopMode);
            if (cell->nextRow >= 0) {
                cell->savedRow = m_Row;
                m_Row = cell->nextRow;
            }
        }
    float result = 0.0f;
    for (CAnimChannel& channel : m_Channels) result = std::max(result, channel.Flush());
    return result;
}

float CEAnimated::PlayAnimation(int32_t index, float fadeTime) {
    const int32_t id = index < 0 ? -index : index;
    if (id >= kTableSize || !m_Table[static_cast<size_t>(id)].current) return 0.0f;
    TAnimPlayback* p = FreePlayback(m_PoolB, true);
    TAnimRequest& r = *p->own;
    DetachSlot(&r);
    r.animIndex = index;
    r.flags = 0;
    r.layer = -1;
    r.channel = 0;
    r.value = 1.0f;
    r.weight = r.initialWeight = r.savedWeight = 1.0f;
    r.targetWeight = -1.0f;
    r.reserved = -1.0f;
    r.weightRate = 0.0f;
    r.loopMode = r.defaultLoopMode = -1;
    r.fadeIn = r.fadeOut = r.defaultFadeIn = r.defaultFadeOut = fadeTime;
    r.startTime = r.startOffset = r.endTime = 0.0f;
    r.fadeRefCount = 0;
    r.animation = m_Table[static_cast<size_t>(id)].current;
    r.duration = m_p3dObject ? m_p3dObject->GetAnimDuration(r.animation) : 0.0f;
    MakeMarkerCopies(r);
    p->request = &r;
    p->free = 0;
    p->kind = kAnimStartReplace;
    p->loopMode = -1;
    p->fadeInOverride = p->fadeOutOverride = fadeTime;
    p->sync = 0;
    for (int32_t i = 1; i < kChannels; ++i) m_Channels[i].StopAll(fadeTime);
    m_Channels[0].Queue(p);
    m_Channels[0].Flush();
    return 0.0f;
}

int32_t CEAnimated::SetBaseAnimation(int32_t index, int32_t arg) {
    const int32_t id = index < 0 ? -index : index;
    GtAnimAnimation* animation = id < kTableSize ? m_Table[static_cast<size_t>(id)].PickAnimation() : nullptr;
    if (!animation) {
        ReportMessage("Error:211: Try to set NULL Animation");
        return 1;
    }
    if (m_p3dObject) m_p3dObject->SetAnimation(animation, arg);
    return 0;
}

void CEAnimated::RotateBone(int32_t bone, const float pose[12], const float reference[12]) {
    // Only bones the model's skeleton has are turned, each to the pose's
    // rotation relative to the reference's: a part's frame is its bone's
    // (both run along their -y axis, the skeleton's bones resting unturned),
    // so that is the bone's local rotation under the bone above it. The
    // gameplay bone ids' turns of ApplyBoneRotation are not for these bones.
    auto* object = dynamic_cast<C3dObject*>(m_p3dObject);
    GpHAnimHierarchy* hierarchy = object ? object->Hier() : nullptr;
    if (!hierarchy || GpHAnimHierarchyFindNodeIndex(hierarchy, bone) < 0) return;
    auto matrixOf = [](const float t[12]) {
        GxMatrix m;
        GxMatrixSetIdentity(&m);
        m.right = GxV3d{t[3], t[4], t[5]};
        m.up = GxV3d{t[6], t[7], t[8]};
        m.at = GxV3d{t[9], t[10], t[11]};
        m.pos = GxV3d{t[0], t[1], t[2]};
        // No longer the identity the flags said: products and inverses
        // would take it for one and copy the other factor.
        GxMatrixMarkChanged(&m);
        return m;
    };
    const GxMatrix a = matrixOf(pose);
    if (!reference) {
        object->HoldBoneRotation(bone, &a);
        return;
    }
    const GxMatrix b = matrixOf(reference);
    GxMatrix inverse, relative;
    GxMatrixInverse(&inverse, &b);
    GxMatrixProduct(&relative, &a, &inverse);
    object->HoldBoneRotation(bone, &relative);
}

int32_t CEAnimated::Frame() {
    if (m_bActive) {
        for (CAnimChannel& channel : m_Channels) channel.Update();
        if (m_BoneController) m_BoneController->Update();
    }
    return CEPhysical::Frame();
}

void CEAnimated::UpdateAnimation() {
    for (CAnimChannel& channel : m_Channels) channel.RemoveFinished();
}

int32_t CEAnimated::Destroy() {
    for (CAnimMarkerHandler* handler : m_MarkerHandlers)
        if (handler) {
            handler->Unregister();
            delete handler;
        }
    m_MarkerHandlers.clear();
    // The 3D object must hold no slot of the records freed below.
    if (m_p3dObject)
        if (std::vector<TAnimSlot*>* list = m_p3dObject->GetAnimList()) {
            for (TAnimSlot* slot : *list) m_p3dObject->FreeAnimation(slot);
            list->clear();
        }
    for (CAnimChannel& channel : m_Channels) channel.Clear();
    for (auto& p : m_PoolB)
        if (p->own) FreeMarkerCopies(*p->own);
    m_PoolA.clear();
    m_PoolB.clear();
    FreeMatrices();
    m_AnimMatrixName.clear();
    m_Table.assign(kTableSize, TAnimEntityEntry());
    if (m_BoneController) {
        m_BoneController->Clear();
        delete m_BoneController;
        m_BoneController = nullptr;
    }
    return CEPhysical::Destroy();
}
