// Typed properties: a named value in a short singly linked list.
//
// A property has a name (not owned), a type and a value, and answers the
// set and get operations its type supports: ints and floats convert into
// each other (float to int truncates toward zero), strings keep their own
// copy, references point at an entity definition. Every conversion a type
// does not support reports a failed check (condition "NULL", the property
// source's path and a line of its own per operation) and does nothing; its
// getter answers 0, 0.0 or null.
#pragma once
#include <cstdint>

enum : int32_t {
    PROP_INT = 1,
    PROP_FLOAT = 2,
    PROP_STRING = 4,
    PROP_REF = 5,
};

class CProp {
public:
    CProp(const char* name, CProp* next) : m_Next(next), m_Name(name) {}
    virtual ~CProp() {}
    CProp(const CProp&) = delete;
    CProp& operator=(const CProp&) = delete;

    // Clears name and value.
    virtual void Init();
    virtual void SetRef(void* ref);
    virtual void SetString(const char* text);
    virtual void SetFloat(float value);
    virtual void SetInt(int32_t value);
    virtual int32_t GetInt() const;
    virtual float GetFloat() const;
    virtual const char* GetString() const;
    virtual void* GetRef() const;
    virtual int32_t GetType() const = 0;

    CProp* m_Next;
    const char* m_Name;
};

class CPropInt : public CProp {
public:
    CPropInt(const char* name, CProp* next, int32_t value) : CProp(name, next), m_Value(value) {}
    void Init() override;
    void SetFloat(float value) override { m_Value = static_cast<int32_t>(value); }
    void SetInt(int32_t value) override { m_Value = value; }
    int32_t GetInt() const override { return m_Value; }
    float GetFloat() const override { return static_cast<float>(m_Value); }
    int32_t GetType() const override { return PROP_INT; }
    int32_t m_Value;
};

class CPropFloat : public CProp {
public:
    CPropFloat(const char* name, CProp* next, float value) : CProp(name, next), m_Value(value) {}
    void Init() override;
    void SetFloat(float value) override { m_Value = value; }
    void SetInt(int32_t value) override { m_Value = static_cast<float>(value); }
    int32_t GetInt() const override { return static_cast<int32_t>(m_Value); }
    float GetFloat() const override { return m_Value; }
    int32_t GetType() const override { return PROP_FLOAT; }
    float m_Value;
};

class CPropString : public CProp {
public:
    CPropString(const char* name, CProp* next) : CProp(name, next), m_Value(nullptr) {}
    ~CPropString() override;
    void Init() override;
    // Frees the old copy and keeps a copy of text.
    void SetString(const char* text) override;
    const char* GetString() const override { return m_Value; }
    int32_t GetType() const override { return PROP_STRING; }
    char* m_Value;
};

class CPropRef : public CProp {
public:
    CPropRef(const char* name, CProp* next) : CProp(name, next), m_Value(nullptr) {}
    void Init() override;
    void SetRef(void* ref) override { m_Value = ref; }
    void* GetRef() const override { return m_Value; }
    int32_t GetType() const override { return PROP_REF; }
    void* m_Value;
};
