// Blob values of TSybDataSet: the holder TBTBlob, the stream TBTBlobStream and
// CreateBlobStream, with the bookkeeping that keeps every holder owned by exactly one
// stored record.
#include <algorithm>
#include <climits>
#include <cstring>

#include "dataset/SybDataSet.h"
#include "db/DBConsts.h"
#include "dataset/SybDataSetConsts.h"
#include "rtl/Forms.h"

namespace ostrel {

namespace consts = sybdatasetconsts;

// ---- TBTBlob

void TBTBlob::LoadFromStream(TMemoryStream* Stream) {
  const int64_t Length = Stream->Size();
  if (Length > INT32_MAX) DatabaseErrorFmt(consts::SRecordTooLarge, {"TBTBlob", 1, INT32_MAX});
  std::string Bytes(static_cast<size_t>(Length), '\0');
  Stream->Seek(0, soBeginning);
  Stream->ReadBuffer(Bytes.data(), Length);
  Data = std::move(Bytes);
  Size = static_cast<int32_t>(Length);
}

void TBTBlob::SaveToStream(TMemoryStream* Stream) {
  Stream->SetSize(Size);
  Stream->Seek(0, soBeginning);
  Stream->WriteBuffer(Data.data(), std::min<int64_t>(Size, static_cast<int64_t>(Data.size())));
  Stream->Seek(0, soBeginning);
}

// ---- TBTBlobStream

TBTBlobStream::TBTBlobStream(TBlobField* AField, TBlobStreamMode AMode)
    : Field(AField), Mode(AMode) {
  DataSet = AField != nullptr ? dynamic_cast<TSybDataSet*>(AField->DataSet()) : nullptr;
  if (DataSet == nullptr) throw EInvalidCast(dbconsts::SInvalidCast);
  FieldPtr = DataSet->GetFieldPointer(DataSet->GetActiveRecordBuffer(), Field);
  // No active buffer (closed, or empty and browsing): an empty stream without a holder.
  if (FieldPtr == nullptr) return;
  if (Mode != bmRead) {
    if (Field->ReadOnly()) DatabaseErrorFmt(consts::SReadOnlyErr, {Field->DisplayName()});
    if (DataSet->State() != dsEdit && DataSet->State() != dsInsert)
      DatabaseError(consts::SEditModeErr);
    // Calculated values are recomputed from the record; a holder there would belong to no
    // stored record.
    if (Field->FieldNo() <= 0) DatabaseErrorFmt(consts::SBlobNotDataField, {Field->DisplayName()});
  }
  DataSet->FBlobStreams.reserve(DataSet->FBlobStreams.size() + 1);
  Blob = LoadUnaligned<TBTBlob*>(FieldPtr + 1);
  if (Blob == nullptr && Mode != bmRead) {
    // A NULL value gets its holder in the active buffer; the post that stores the buffer
    // gives it to the stored record, a cancel frees it.
    auto Holder = std::make_unique<TBTBlob>();
    DataSet->FEditBlobs.reserve(DataSet->FEditBlobs.size() + 1);
    Blob = Holder.release();
    DataSet->FEditBlobs.push_back(Blob);
    StoreUnaligned(FieldPtr + 1, Blob);
  }
  if (Mode == bmWrite)
    Truncate();
  else
    ReadBlobData();
  // Registered last: a constructor that throws leaves no stream behind in the dataset.
  DataSet->FBlobStreams.push_back(this);
}

TBTBlobStream::~TBTBlobStream() {
  if (Modified && Blob != nullptr && DataSet != nullptr) {
    try {
      WriteBlobData();
      Field->SetModified(true);
      DataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
    } catch (...) {
      Application->HandleException(this);
    }
  }
  if (DataSet != nullptr) {
    auto& Streams = DataSet->FBlobStreams;
    Streams.erase(std::remove(Streams.begin(), Streams.end(), this), Streams.end());
  }
}

int64_t TBTBlobStream::Write(const void* Buffer, int64_t Count) {
  const int64_t Written = TMemoryStream::Write(Buffer, Count);
  // The initial load of the value is not a change.
  if (!FLoading && (Mode == bmWrite || Mode == bmReadWrite)) Modified = true;
  return Written;
}

void TBTBlobStream::Truncate() {
  Clear();
  Modified = true;
}

void TBTBlobStream::ReadBlobData() {
  if (Blob == nullptr) return;
  FLoading = true;
  try {
    Blob->SaveToStream(this);
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
  Seek(0, soBeginning);
}

void TBTBlobStream::WriteBlobData() {
  Blob->LoadFromStream(this);
  *FieldPtr = Size() != 0 ? 1 : 0;
}

void TBTBlobStream::Detach() {
  Blob = nullptr;
  FieldPtr = nullptr;
  DataSet = nullptr;
}

// ---- TSybDataSet

std::unique_ptr<TStream> TSybDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  auto* Blob = dynamic_cast<TBlobField*>(Field);
  if (Blob == nullptr) throw EInvalidCast(dbconsts::SInvalidCast);
  return std::make_unique<TBTBlobStream>(Blob, Mode);
}

void TSybDataSet::DetachBlobStreams() {
  for (TBTBlobStream* Stream : FBlobStreams) Stream->Detach();
  FBlobStreams.clear();
}

}  // namespace ostrel
