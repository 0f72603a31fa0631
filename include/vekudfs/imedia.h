#pragma once

#include <cstdint>

// Receives the registration of one disc: which host file supplies which
// sectors. Implemented by the media layer; the image builder only sees it
// through CVirtualDvdWriter.
class IVirtualDvdSink {
public:
    virtual ~IVirtualDvdSink() = default;
    // A host folder with forward slashes, and with its drive when the
    // builder was given one ("D:/discs/movie").
    virtual void BeginDirectory(const char* directory) = 0;
    virtual void AddFile(const char* name, unsigned firstSector, unsigned sectorCount,
                         unsigned bytePosition) = 0;
    virtual void FinishDirectory() = 0;
    // Ends a complete registration.
    virtual void Close() = 0;
    // Called when the writer goes away without Close: the registration is void.
    virtual void Abandon() = 0;
};

// A registration in progress, handed out by value by CVirtualDvd::OpenForWriting.
// Destroying a writer that was not closed abandons the registration.
class CVirtualDvdWriter {
public:
    explicit CVirtualDvdWriter(IVirtualDvdSink* sink) : sink_(sink) {}
    CVirtualDvdWriter(CVirtualDvdWriter&& other) noexcept : sink_(other.sink_), closed_(other.closed_) {
        other.sink_ = nullptr;
    }
    CVirtualDvdWriter(const CVirtualDvdWriter&) = delete;
    CVirtualDvdWriter& operator=(const CVirtualDvdWriter&) = delete;
    CVirtualDvdWriter& operator=(CVirtualDvdWriter&&) = delete;
    ~CVirtualDvdWriter() {
        if (sink_ != nullptr && !closed_)
            sink_->Abandon();
    }

    void BeginDirectory(const char* directory) { sink_->BeginDirectory(directory); }
    void AddFile(const char* name, unsigned firstSector, unsigned sectorCount, unsigned bytePosition) {
        sink_->AddFile(name, firstSector, sectorCount, bytePosition);
    }
    void FinishDirectory() { sink_->FinishDirectory(); }
    void Close() {
        sink_->Close();
        closed_ = true;
    }

private:
    IVirtualDvdSink* sink_;
    bool closed_ = false;
};

// The medium's virtual DVD: where a built image lives.
class CVirtualDvd {
public:
    virtual ~CVirtualDvd() = default;
    virtual CVirtualDvdWriter OpenForWriting() = 0;
};

// The media object: the medium's capacities and its virtual DVD.
class IMedia {
public:
    virtual ~IMedia() = default;
    // Sector capacity of each layer; layer 1 is 0 on a single-layer medium.
    virtual void GetLayerCapacities(uint32_t* layer0Sectors, uint32_t* layer1Sectors) = 0;
    virtual CVirtualDvd& GetVirtualDvd() = 0;
};
