/*
 * Declares the opaque handles, constants, function signatures and table slots that the engine
 * uses, and wraps a fetched table in Api so that each function is read by name. A caller gets
 * ApiBase from the library's base getter, asks GetApi for kApiVersion, and hands the returned
 * array to Api. Each Api getter then casts one slot to its declared signature. Nothing here checks
 * a slot or signature against the runtime, so each pair must match the runtime's own.
 */
#pragma once
// The part of the OCR runtime's C function table that the engine calls.
// The runtime is loaded at run time, so these declarations stand in for its
// header: the table is an append-only array of function pointers, and the
// slot numbers below hold for every table version from 14 on.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows, the runtime's functions use stdcall, and every function pointer type below
// carries this macro so that calls match.
#define LUMO_ORT_CALL __stdcall
#else
#define LUMO_ORT_CALL
#endif

namespace ort {

// Opaque handles that are declared but never defined; they are used only through pointers the
// runtime creates and releases.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct RunOptions;
struct MemoryInfo;
struct Value;
struct TensorTypeAndShapeInfo;
struct Allocator;
struct ThreadingOptions;

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// The table version the engine asks for.
constexpr std::uint32_t kApiVersion = 27;

// Plain ints passed straight to the runtime; each must equal the value the runtime defines for
// that name.
enum : int {
    LoggingLevelError = 3,
    GraphOptimizationAll = 99,
    ArenaAllocator = 1,
    MemTypeDefault = 0,
    ElementTypeFloat = 1,
};

using AnyFunction = void (*)();

// What OrtGetApiBase() returns.
struct ApiBase {
    // Given kApiVersion, returns the array of function pointers that Api wraps.
    const AnyFunction*(LUMO_ORT_CALL* GetApi)(std::uint32_t version);
    const char*(LUMO_ORT_CALL* GetVersionString)();
};
using GetApiBaseFunction = const ApiBase*(LUMO_ORT_CALL*)();

using GetErrorMessageFn = const char*(LUMO_ORT_CALL*)(const Status*);
using CreateEnvFn = Status*(LUMO_ORT_CALL*)(int level, const char* logId, Env** out);
using CreateSessionFn
    = Status*(LUMO_ORT_CALL*)(const Env*, const PathChar* modelPath, const SessionOptions*, Session** out);
using RunFn = Status*(LUMO_ORT_CALL*)(Session*, const RunOptions*, const char* const* inputNames,
                                      const Value* const* inputs, std::size_t inputCount,
                                      const char* const* outputNames, std::size_t outputCount, Value** outputs);
using CreateSessionOptionsFn = Status*(LUMO_ORT_CALL*)(SessionOptions** out);
using SetOptimizationLevelFn = Status*(LUMO_ORT_CALL*)(SessionOptions*, int level);
using SetThreadsFn = Status*(LUMO_ORT_CALL*)(SessionOptions*, int count);
using SessionGetNameFn = Status*(LUMO_ORT_CALL*)(const Session*, std::size_t index, Allocator*, char** out);
using CreateTensorFn
    = Status*(LUMO_ORT_CALL*)(const MemoryInfo*, void* data, std::size_t bytes, const std::int64_t* shape,
                              std::size_t rank, int elementType, Value** out);
using GetTensorMutableDataFn = Status*(LUMO_ORT_CALL*)(Value*, void** out);
using GetDimensionsCountFn = Status*(LUMO_ORT_CALL*)(const TensorTypeAndShapeInfo*, std::size_t* out);
using GetDimensionsFn
    = Status*(LUMO_ORT_CALL*)(const TensorTypeAndShapeInfo*, std::int64_t* out, std::size_t length);
using GetTensorTypeAndShapeFn = Status*(LUMO_ORT_CALL*)(const Value*, TensorTypeAndShapeInfo** out);
using CreateCpuMemoryInfoFn = Status*(LUMO_ORT_CALL*)(int allocatorType, int memType, MemoryInfo** out);
using AllocatorFreeFn = Status*(LUMO_ORT_CALL*)(Allocator*, void* p);
using GetDefaultAllocatorFn = Status*(LUMO_ORT_CALL*)(Allocator** out);
using SessionOptionsStepFn = Status*(LUMO_ORT_CALL*)(SessionOptions*);
using CreateEnvWithGlobalThreadPoolsFn
    = Status*(LUMO_ORT_CALL*)(int level, const char* logId, const ThreadingOptions*, Env** out);
using CreateThreadingOptionsFn = Status*(LUMO_ORT_CALL*)(ThreadingOptions** out);
using SetGlobalIntFn = Status*(LUMO_ORT_CALL*)(ThreadingOptions*, int value);
using AddSessionConfigEntryFn = Status*(LUMO_ORT_CALL*)(SessionOptions*, const char* key, const char* value);
// One release pointer type per handle type; each takes the handle and returns nothing.
template<typename T> using ReleaseFn = void(LUMO_ORT_CALL*)(T*);

// Slot numbers in the table.
enum Slot : std::size_t {
    // A wrong number here calls another function with the wrong arguments, since get casts
    // whatever pointer sits in that slot.
    SlotGetErrorMessage = 2,
    SlotCreateEnv = 3,
    SlotCreateSession = 7,
    SlotRun = 9,
    SlotCreateSessionOptions = 10,
    SlotDisableMemPattern = 17,
    SlotDisableCpuMemArena = 19,
    SlotSetSessionGraphOptimizationLevel = 23,
    SlotSetIntraOpNumThreads = 24,
    SlotSetInterOpNumThreads = 25,
    SlotSessionGetInputName = 36,
    SlotSessionGetOutputName = 37,
    SlotCreateTensorWithDataAsOrtValue = 49,
    SlotGetTensorMutableData = 51,
    SlotGetDimensionsCount = 61,
    SlotGetDimensions = 62,
    SlotGetTensorTypeAndShape = 65,
    SlotCreateCpuMemoryInfo = 69,
    SlotAllocatorFree = 76,
    SlotGetAllocatorWithDefaultOptions = 78,
    SlotReleaseEnv = 92,
    SlotReleaseStatus = 93,
    SlotReleaseMemoryInfo = 94,
    SlotReleaseSession = 95,
    SlotReleaseValue = 96,
    SlotReleaseTensorTypeAndShapeInfo = 99,
    SlotReleaseSessionOptions = 100,
    SlotCreateEnvWithGlobalThreadPools = 119,
    SlotDisablePerSessionThreads = 120,
    SlotCreateThreadingOptions = 121,
    SlotReleaseThreadingOptions = 122,
    SlotAddSessionConfigEntry = 130,
    SlotSetGlobalIntraOpNumThreads = 147,
    SlotSetGlobalSpinControl = 149,
};

// Typed access to the table.
class Api {
public:
    // A default Api holds no table, and any getter on it would read through null, so isNull must
    // be checked first.
    Api() = default;
    explicit Api(const AnyFunction* table)
        : m_table(table)
    {
    }
    // Reports whether a table was supplied.
    bool isNull() const { return m_table == nullptr; }

    // Indexes the raw array and reinterprets the stored pointer as F. The caller picks F, so it
    // must be the signature belonging to that slot.
    template<typename F> F get(Slot slot) const { return reinterpret_cast<F>(m_table[slot]); }

    // Each getter returns the function pointer, not a result; the caller invokes it with the
    // signature's arguments, as in api.CreateEnv()(level, logId, &env).
    GetErrorMessageFn GetErrorMessage() const { return get<GetErrorMessageFn>(SlotGetErrorMessage); }
    CreateEnvFn CreateEnv() const { return get<CreateEnvFn>(SlotCreateEnv); }
    CreateSessionFn CreateSession() const { return get<CreateSessionFn>(SlotCreateSession); }
    RunFn Run() const { return get<RunFn>(SlotRun); }
    CreateSessionOptionsFn CreateSessionOptions() const
    {
        return get<CreateSessionOptionsFn>(SlotCreateSessionOptions);
    }
    SetOptimizationLevelFn SetSessionGraphOptimizationLevel() const
    {
        return get<SetOptimizationLevelFn>(SlotSetSessionGraphOptimizationLevel);
    }
    SetThreadsFn SetIntraOpNumThreads() const { return get<SetThreadsFn>(SlotSetIntraOpNumThreads); }
    SetThreadsFn SetInterOpNumThreads() const { return get<SetThreadsFn>(SlotSetInterOpNumThreads); }
    SessionGetNameFn SessionGetInputName() const { return get<SessionGetNameFn>(SlotSessionGetInputName); }
    SessionGetNameFn SessionGetOutputName() const { return get<SessionGetNameFn>(SlotSessionGetOutputName); }
    CreateTensorFn CreateTensorWithDataAsOrtValue() const
    {
        return get<CreateTensorFn>(SlotCreateTensorWithDataAsOrtValue);
    }
    GetTensorMutableDataFn GetTensorMutableData() const
    {
        return get<GetTensorMutableDataFn>(SlotGetTensorMutableData);
    }
    GetDimensionsCountFn GetDimensionsCount() const { return get<GetDimensionsCountFn>(SlotGetDimensionsCount); }
    GetDimensionsFn GetDimensions() const { return get<GetDimensionsFn>(SlotGetDimensions); }
    GetTensorTypeAndShapeFn GetTensorTypeAndShape() const
    {
        return get<GetTensorTypeAndShapeFn>(SlotGetTensorTypeAndShape);
    }
    CreateCpuMemoryInfoFn CreateCpuMemoryInfo() const
    {
        return get<CreateCpuMemoryInfoFn>(SlotCreateCpuMemoryInfo);
    }
    AllocatorFreeFn AllocatorFree() const { return get<AllocatorFreeFn>(SlotAllocatorFree); }
    GetDefaultAllocatorFn GetAllocatorWithDefaultOptions() const
    {
        return get<GetDefaultAllocatorFn>(SlotGetAllocatorWithDefaultOptions);
    }
    // Each handle type obtained through the getters above has its own release slot. A non-null
    // Status from any call carries a message that GetErrorMessage reads and must then be freed
    // with ReleaseStatus.
    ReleaseFn<Env> ReleaseEnv() const { return get<ReleaseFn<Env>>(SlotReleaseEnv); }
    ReleaseFn<Status> ReleaseStatus() const { return get<ReleaseFn<Status>>(SlotReleaseStatus); }
    ReleaseFn<MemoryInfo> ReleaseMemoryInfo() const { return get<ReleaseFn<MemoryInfo>>(SlotReleaseMemoryInfo); }
    ReleaseFn<Session> ReleaseSession() const { return get<ReleaseFn<Session>>(SlotReleaseSession); }
    ReleaseFn<Value> ReleaseValue() const { return get<ReleaseFn<Value>>(SlotReleaseValue); }
    ReleaseFn<TensorTypeAndShapeInfo> ReleaseTensorTypeAndShapeInfo() const
    {
        return get<ReleaseFn<TensorTypeAndShapeInfo>>(SlotReleaseTensorTypeAndShapeInfo);
    }
    ReleaseFn<SessionOptions> ReleaseSessionOptions() const
    {
        return get<ReleaseFn<SessionOptions>>(SlotReleaseSessionOptions);
    }

    // These steps take only the options object and return a Status, so DisableMemPattern,
    // DisableCpuMemArena and DisablePerSessionThreads share one signature.
    SessionOptionsStepFn DisableMemPattern() const { return get<SessionOptionsStepFn>(SlotDisableMemPattern); }
    SessionOptionsStepFn DisableCpuMemArena() const { return get<SessionOptionsStepFn>(SlotDisableCpuMemArena); }
    CreateEnvWithGlobalThreadPoolsFn CreateEnvWithGlobalThreadPools() const
    {
        return get<CreateEnvWithGlobalThreadPoolsFn>(SlotCreateEnvWithGlobalThreadPools);
    }
    SessionOptionsStepFn DisablePerSessionThreads() const
    {
        return get<SessionOptionsStepFn>(SlotDisablePerSessionThreads);
    }
    CreateThreadingOptionsFn CreateThreadingOptions() const
    {
        return get<CreateThreadingOptionsFn>(SlotCreateThreadingOptions);
    }
    ReleaseFn<ThreadingOptions> ReleaseThreadingOptions() const
    {
        return get<ReleaseFn<ThreadingOptions>>(SlotReleaseThreadingOptions);
    }
    AddSessionConfigEntryFn AddSessionConfigEntry() const
    {
        return get<AddSessionConfigEntryFn>(SlotAddSessionConfigEntry);
    }
    // Both set an integer on a ThreadingOptions object, the object that
    // CreateEnvWithGlobalThreadPools takes.
    SetGlobalIntFn SetGlobalIntraOpNumThreads() const
    {
        return get<SetGlobalIntFn>(SlotSetGlobalIntraOpNumThreads);
    }
    SetGlobalIntFn SetGlobalSpinControl() const { return get<SetGlobalIntFn>(SlotSetGlobalSpinControl); }

private:
    // Borrowed from the runtime; Api neither owns nor frees it, so the library must stay loaded
    // while any copy of Api is used.
    const AnyFunction* m_table = nullptr;
};

} // namespace ort
