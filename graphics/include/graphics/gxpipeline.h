// Render pipelines: how everything the library draws reaches the device.
//
// A pipeline (GxRenderPipe) is a small graph of nodes; each node is an
// instance of a node definition (GxPipeNodeDef) whose body does one stage
// of the work. Most pipelines of this program hold one node that does all
// the work; a plug-in may chain a node in front of a device node.
//
// Life of a pipeline: GxRenderPipeNew (empty, unlocked), GxRenderPipeEdit
// (locked for editing), GxRenderPipeAppendNodes (nodes linked in a chain
// through output 0), GxRenderPipeCommit (orders the nodes from the entry
// node, checks that every cluster a node requires is produced upstream,
// gives the clusters slots in the packet and initialises the nodes), then
// any number of GxRenderPipeRun calls, and GxRenderPipeDispose.
//
// Running calls the entry node's body with the run parameters {object,
// scratch heap}; a body hands control on with GxPipeDispatch and then calls
// the returned node's body itself. Node definitions count their committed
// users: init runs when the first user is committed, term when the last
// goes.
//
// The pipeline module (engine extension 0x409) keeps its data in the engine
// instance (GxPipelineModuleData): the pipeline pool, the default
// render-state vector, the node maximum and the world plug-in's default
// atomic and sector pipeline slots. One scratch heap of 4096 bytes is
// created at open.
#pragma once
#include "graphics/gxmemory.h"
#include "graphics/gxtypes.h"

enum {
    gxPIPEMAXNODES = 64,     // nodes per pipeline
    gxPIPEMAXOUTPUTS = 32,   // outputs per node
    gxPIPEMAXCLUSTERS = 32,  // clusters of interest per node
    gxPIPEMAXSLOTS = 32,     // packet slots per pipeline
    gxPIPEMODULEID = 0x409,
};

// Builders of pipelines (GxRenderPipe::pluginID).
enum {
    gxPIPEBUILDERIM3D = 1,
    gxPIPEBUILDERWORLD = 2,
    gxPIPEBUILDERSKIN = 0x116,
    gxPIPEBUILDERMATFX = 0x120,
    gxPIPEBUILDERTEAM = 0x124,
};

// Input requirement kinds of a node's clusters of interest.
enum GxPipeRequirement { gxPIPEUNUSED = 0, gxPIPEREQUIRED = 1, gxPIPEOPTIONAL = 2 };
// What an output does with a cluster.
enum GxPipeValidity { gxPIPEPROPAGATE = 0, gxPIPEVALID = 1, gxPIPEINVALID = 2 };

// A kind of data that may travel through a pipeline.
struct GxPipeClusterDef {
    const char* name;  // such as "PVSData.csl"
    uint32_t words[3];
};

// One cluster a node is interested in.
struct GxPipeClusterRef {
    const GxPipeClusterDef* cluster;
    uint32_t words[2];
};

// One output of a node definition.
struct GxPipeOutputDef {
    const char* name;         // such as "Output"
    const uint8_t* validity;  // one GxPipeValidity per cluster of interest
    uint8_t otherValidity;    // the code for every other cluster
};

struct GxPipeNode;
struct GxPipeNodeDef;
struct GxRenderPipe;
struct GxPipeHeap;

// What a node body receives.
struct GxPipeRunParams {
    void* object;      // what the caller passed to GxRenderPipeRun
    GxPipeHeap* heap;  // the scratch heap
};

typedef GxBool (*GxPipeNodeBodyFn)(GxPipeNode* node, const GxPipeRunParams* params);
typedef GxBool (*GxPipeDefInitFn)(GxPipeNodeDef* def);
typedef void (*GxPipeDefTermFn)(GxPipeNodeDef* def);
typedef GxBool (*GxPipeNodeInitFn)(GxPipeNode* node);
typedef void (*GxPipeNodeTermFn)(GxPipeNode* node);
typedef GxBool (*GxPipeNodeConfigFn)(GxPipeNode* node, GxRenderPipe* pipeline);

struct GxPipeNodeDef {
    const char* name;               // such as "nodeD3D9AtomicAllInOne.csl"
    GxPipeNodeBodyFn body;          // does the node's work
    GxPipeDefInitFn init;           // first committed user
    GxPipeDefTermFn term;           // last user gone
    GxPipeNodeInitFn nodeInit;      // each node at commit (fills its private data)
    GxPipeNodeTermFn nodeTerm;      // each node when edited, removed or disposed
    GxPipeNodeConfigFn nodeConfig;  // each node after every node is initialised
    void* spare;                    // not called by the core
    int32_t clusterCount;           // clusters of interest, at most 32
    const GxPipeClusterRef* clusters;
    const uint8_t* requirements;  // one GxPipeRequirement per cluster of interest
    int32_t outputCount;          // at most 32
    const GxPipeOutputDef* outputs;
    int32_t privateDataSize;  // bytes of per-node private data
    int32_t owned;            // the definition was allocated and is freed with its last node
    int32_t useCount;         // committed nodes using the definition
};

// A node of a pipeline.
struct GxPipeNode {
    GxPipeNodeDef* def;
    int32_t outputCount;
    int32_t* outputs;   // linked node index per output, -1 when unconnected
    void* privateData;  // the definition's size; valid while committed
    void* initData;     // owned by the node, freed with it
    size_t initDataSize;
    // Packet tables, built at commit.
    int8_t* slotOfCluster;   // cluster-of-interest index -> slot, -1 when the cluster is absent
    int8_t* clusterOfSlot;   // slot -> cluster-of-interest index (-1: carried through only)
    uint32_t* slotOutputs;   // per slot: mask of outputs that carry the cluster onward
    uint32_t commonOutputs;  // outputs that carry every slot
};

// One cluster record of a packet.
struct GxPipeCluster {
    uint32_t flags;  // gxPIPECLUSTEREXTERNAL: the data is not the scratch heap's
    void* data;
    uint32_t count;
    uint32_t stride;
};
enum { gxPIPECLUSTEREXTERNAL = 0x2 };

struct GxPipePacket {
    int32_t slotCount;
    GxRenderPipe* pipeline;
    GxPipeNode* node;  // whose tables the packet follows
    uint32_t flags;
    GxPipeCluster clusters[gxPIPEMAXSLOTS];
};

// A requirement of the entry node on the caller's data.
struct GxPipeInput {
    const GxPipeClusterDef* cluster;
    int32_t kind;  // gxPIPEREQUIRED or gxPIPEOPTIONAL
    int32_t slot;
};

enum GxPipePacketState {
    gxPACKETNONE = 0,
    gxPACKETEMPTY = 1,
    gxPACKETRELEASING = 2,
    gxPACKETLIVE = 3,
};

struct GxRenderPipe {
    int32_t locked;  // 1 while editable
    int32_t nodeCount;
    GxPipeNode* nodes;
    int32_t slotCount;
    int32_t packetState;  // GxPipePacketState
    GxPipePacket* packet;
    int32_t inputCount;
    GxPipeInput* inputs;  // sorted by cluster
    void* block;          // nodes and tables
    size_t blockSize;
    int32_t entry;     // entry node index (0 after a commit)
    int32_t pluginID;  // builder: gxPIPEBUILDER*
    int32_t kind;      // the builder's own number
};

// Scratch memory for node bodies: one area of at least 1024 bytes (a multiple of 32), aligned to 128.
struct GxPipeHeap;

// The pipeline module's data in the engine instance.
struct GxPipelineModuleData {
    GxBlockPool* pool;  // pipelines, 64 per block
    GxBlockPool poolStorage;
    uint32_t defaultStates[11];
    int32_t nodeMax;  // 64
    // The world plug-in's slots: current default atomic and sector pipelines and the device's own.
    GxRenderPipe* atomicPipe;
    GxRenderPipe* sectorPipe;
    GxRenderPipe* deviceAtomicPipe;
    GxRenderPipe* deviceSectorPipe;
};

// The module's data in the started engine, or null.
GxPipelineModuleData* GxPipelineModuleDataGet();

// An empty, unlocked pipeline, or null (0x80000013).
GxRenderPipe* GxRenderPipeNew();
// Locks for editing; the pipeline or null.
GxRenderPipe* GxRenderPipeEdit(GxRenderPipe* pipeline);
// Appends nodes (a null-terminated list of definitions), chained through
// output 0; stores the first new node's index in *first. Pipeline or null
// (the pipeline as before the call; 0x80000013 when no memory for the list).
GxRenderPipe* GxRenderPipeAppendNodes(GxRenderPipe* pipeline, int32_t* first, GxPipeNodeDef* def, ...);
// The first node after `start` (or from the first) whose definition has this name; its index in *index (-1 none).
GxPipeNode* GxRenderPipeFindNode(GxRenderPipe* pipeline, const char* name, GxPipeNode* start, int32_t* index);
// Removes one node (locked: closes the gap; committed: terminates it).
void GxPipeNodeRemove(GxPipeNode* node, GxRenderPipe* pipeline);
// Orders, checks and initialises the nodes and unlocks; pipeline or null
// (stays locked with its nodes; error 32 when no working memory).
GxRenderPipe* GxRenderPipeCommit(GxRenderPipe* pipeline);
// Runs the entry node on object; pipeline, or null when a node body failed.
GxRenderPipe* GxRenderPipeRun(GxRenderPipe* pipeline, void* object, GxBool resetHeap);
// The node linked to output k of node (null when unconnected); moves the packet on.
GxPipeNode* GxPipeDispatch(GxRenderPipe* pipeline, GxPipeNode* node, int32_t k);
// Empties a packet, returning its scratch data to the heap.
void GxPipePacketRelease(GxPipePacket* packet);
// Terminates every node and frees the pipeline (null ignored).
void GxRenderPipeDispose(GxRenderPipe* pipeline);
// A committed pipeline of the one node `def`, marked with a builder and its
// kind; null (nothing left behind) when it cannot be made or def is null.
GxRenderPipe* GxRenderPipeOfOneNode(GxPipeNodeDef* def, int32_t pluginID, int32_t kind);
// The definition of a node that has a name and a body only (no clusters of
// interest, no outputs, no private data): a pipeline's last node.
GxPipeNodeDef GxPipeNodeDefBodyOnly(const char* name, GxPipeNodeBodyFn body);
// Copies the module's default render-state vector (eleven words) into vector.
uint32_t* GxRenderStateVectorDefaults(uint32_t* vector);
// The run state's success flag and the pipeline being run (for node bodies).
GxRenderPipe* GxRenderPipeRunning();
void GxRenderPipeRunFailed();

GxPipeHeap* GxPipeHeapCreate(size_t size);
void GxPipeHeapDestroy(GxPipeHeap* heap);
GxBool GxPipeHeapReset(GxPipeHeap* heap);
// A block of the heap, or null when no free block is large enough.
void* GxPipeHeapAlloc(GxPipeHeap* heap, size_t size);
void GxPipeHeapFree(GxPipeHeap* heap, void* block);
// The module's scratch heap.
GxPipeHeap* GxPipeHeapGet();

void* GxPipelineModuleOpen(void* instance, int32_t offset, int32_t size);
void* GxPipelineModuleClose(void* instance, int32_t offset, int32_t size);
