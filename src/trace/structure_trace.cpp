#include "trace/structure_trace.h"

StructureTrace::StructureTrace() : file_(nullptr), enabled_(false), written_(false) {}

StructureTrace::~StructureTrace() {
    if (file_ != nullptr)
        std::fclose(file_);
}

bool StructureTrace::OpenTraceFile(const StringView&) {
    return enabled_;
}

bool StructureTrace::AddRecord(const VolumeStructureDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const AnchorVolumeDescriptorPointer&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const PrimaryVolumeDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const ImplementationUseVolumeDescriptor&, unsigned, unsigned, unsigned) {
    return false;
}
bool StructureTrace::AddRecord(const PartitionDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const LogicalVolumeDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const UnallocatedSpaceDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const TerminatingDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const LogicalVolumeIntegrityDescriptor&, unsigned, unsigned, unsigned) {
    return false;
}
bool StructureTrace::AddRecord(const FileSetDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const FileEntryRecord&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const HostPath&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const FileIdentifierDescriptor&, unsigned, unsigned, unsigned) { return false; }
bool StructureTrace::AddRecord(const FileIdentifierRecord&, unsigned, unsigned, unsigned) { return false; }

void StructureTrace::WriteTrace() {}
