// The S3 boot-script table library: the shared private data, the
// ready-to-lock and close-table notifications, the table checks and the
// hand-off of the private data to SMM.
#include "lib/s3_boot_script.h"

#include "lib/diagnostics.h"
#include "lib/library_tables.h"
#include "platform/base/memory.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "platform/firmware_services.h"

namespace {

// The message the SMM handler receives: the header and 16 bytes of data.
struct ORV_S3_SMM_MESSAGE {
  EFI_SMM_COMMUNICATE_HEADER Header;
  UINT32 Function;
  UINT32 Reserved;
  UINT64 PrivateData;
};
static_assert(sizeof(ORV_S3_SMM_MESSAGE) == 40 && offsetof(ORV_S3_SMM_MESSAGE, Function) == 24 &&
                  offsetof(ORV_S3_SMM_MESSAGE, PrivateData) == 32,
              "the 40-byte hand-off message");
constexpr UINTN kOrvS3SmmMessageDataLength = sizeof(ORV_S3_SMM_MESSAGE) - sizeof(EFI_SMM_COMMUNICATE_HEADER);

// Both null unless this module created the private data; a callback that
// closes its own event clears its handle so the destructor does not close
// it again.
constinit EFI_EVENT mReadyToLockEvent = nullptr;
constinit EFI_EVENT mCloseTableEvent = nullptr;

// The table's fields lie at offsets other modules choose: read and write
// them bytewise.
template <typename T>
T ReadTableField(UINT64 table, UINT64 offset) {
  T value = 0;
  base::CopyBytes(&value, reinterpret_cast<const void*>(table + offset), sizeof value);
  return value;
}

template <typename T>
void WriteTableField(UINT64 table, UINT64 offset, T value) {
  base::CopyBytes(reinterpret_cast<void*>(table + offset), &value, sizeof value);
}

bool SignatureIsWrong(UINT64 table) {
  return ReadTableField<UINT32>(table, kOrvS3TableSignatureOffset) != kOrvS3TableSignature;
}

bool BoundaryIsWrong(UINT64 table) {
  const UINT64 boundary = ReadTableField<UINT64>(table, kOrvS3TableBoundaryOffsetField);
  return ReadTableField<UINT32>(table, boundary) != kOrvS3TableBoundaryMarker;
}

}  // namespace

constinit ORV_S3_LIB_PRIVATE_DATA* mOrvS3LibPrivateData = nullptr;

EFI_STATUS EFIAPI OrvS3LibConstructor(EFI_HANDLE /*imageHandle*/, EFI_SYSTEM_TABLE* systemTable) {
  EFI_BOOT_SERVICES* bs = systemTable->BootServices;
  PCD_PROTOCOL* pcd = GetPcdProtocol(bs);
  const UINT64 published = pcd != nullptr ? pcd->Get64(kPcdTokenOrvS3LibPrivateData) : 0;

  if (!msr::MmioConfigBase::Read().enable()) FatalStop(kStopS3MmioConfigDisabled);

  // Without the database the private data can be neither found nor published.
  if (pcd == nullptr) return EFI_UNSUPPORTED;
  if (published != 0) {
    mOrvS3LibPrivateData = reinterpret_cast<ORV_S3_LIB_PRIVATE_DATA*>(published);
    return EFI_SUCCESS;
  }

  DebugPrint(kDebugChannelS3Library, "OrvS3LibPrivateData allocation\n");
  VOID* block = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiRuntimeServicesData, sizeof(ORV_S3_LIB_PRIVATE_DATA), &block)) ||
      block == nullptr) {
    FatalStop(kStopS3PrivateDataAllocate);
    DebugPrint(kDebugChannelS3Library, "OrvS3LibPrivateData allocate fail\n");
    return EFI_OUT_OF_RESOURCES;
  }
  base::ZeroBytes(block, sizeof(ORV_S3_LIB_PRIVATE_DATA));
  auto* data = static_cast<ORV_S3_LIB_PRIVATE_DATA*>(block);
  data->Table = 0;
  data->ReadyToLock = 0;
  data->TableHandedOff = 0;
  pcd->Set64(kPcdTokenOrvS3LibPrivateData, reinterpret_cast<UINT64>(data));
  // Stored before the ready-to-lock notification is armed: the signal below
  // may run it at once, and it stays armed on every failure path after this.
  mOrvS3LibPrivateData = data;

  VOID* registration = nullptr;
  CreateProtocolNotifyEvent(bs, EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, OrvS3LibReadyToLockCallback,
                            &mReadyToLockEvent, &registration);
  // The handle as created: the notification may close and clear its own.
  const EFI_EVENT readyToLock = mReadyToLockEvent;
  if (readyToLock != nullptr) bs->SignalEvent(readyToLock);
  if (readyToLock == nullptr) {
    FatalStop(kStopS3ReadyToLockEvent);
    DebugPrint(kDebugChannelS3Library, "OrvS3SaveLib create BootScriptLock Event fail\n");
    return EFI_UNSUPPORTED;
  }

  const EFI_STATUS status = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OrvS3SaveCloseTableCallBack,
                                              nullptr, &EFI_EVENT_GROUP_READY_TO_BOOT, &mCloseTableEvent);
  if (status != EFI_SUCCESS) {
    FatalStop(kStopS3CloseTableEvent);
    if (EFI_ERROR(status)) {
      DebugPrint(kDebugChannelS3Library, "OrvS3SaveLib create CloseTable Event fail\n");
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

VOID EFIAPI OrvS3LibDestructor(EFI_HANDLE /*imageHandle*/, EFI_SYSTEM_TABLE* systemTable) {
  EFI_BOOT_SERVICES* bs = systemTable->BootServices;
  if (mReadyToLockEvent != nullptr) {
    if (EFI_ERROR(bs->CloseEvent(mReadyToLockEvent))) FatalStop(kStopS3ReadyToLockEventClose);
    mReadyToLockEvent = nullptr;
  }
  if (mCloseTableEvent != nullptr) {
    if (EFI_ERROR(bs->CloseEvent(mCloseTableEvent))) FatalStop(kStopS3CloseTableEventClose);
    mCloseTableEvent = nullptr;
  }
}

VOID EFIAPI OrvS3LibReadyToLockCallback(EFI_EVENT event, VOID* /*context*/) {
  EFI_BOOT_SERVICES* bs = mLibraryTables.BootServices;
  VOID* interface = nullptr;
  if (EFI_ERROR(bs->LocateProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, &interface))) return;
  if (event != nullptr) {
    bs->CloseEvent(event);
    if (event == mReadyToLockEvent) mReadyToLockEvent = nullptr;
  }
  mOrvS3LibPrivateData->ReadyToLock = 1;
}

UINT32 OrvS3LibCheckTable() {
  const UINT64 table = mOrvS3LibPrivateData->Table;
  if (SignatureIsWrong(table)) {
    FatalStop(kStopS3TableSignature);
    if (SignatureIsWrong(table)) {
      DebugPrint(kDebugChannelS3Library, "OrvS3Lib table Signature check fail\n");
      return kOrvS3TableBad;
    }
  }
  if (BoundaryIsWrong(table)) {
    FatalStop(kStopS3TableBoundary);
    if (BoundaryIsWrong(table)) {
      DebugPrint(kDebugChannelS3Library, "OrvS3Lib table boundary check fail\n");
      return kOrvS3TableBad;
    }
  }
  return kOrvS3TableGood;
}

VOID EFIAPI OrvS3SaveCloseTableCallBack(EFI_EVENT event, VOID* /*context*/) {
  EFI_BOOT_SERVICES* bs = mLibraryTables.BootServices;
  if (event != nullptr) {
    bs->CloseEvent(event);
    if (event == mCloseTableEvent) mCloseTableEvent = nullptr;
  }
  DebugPrint(kDebugChannelS3Library, "OrvS3SaveCloseTableCallBack\n");
  const UINT64 table = mOrvS3LibPrivateData->Table;
  if (table == 0) {
    DebugPrint(kDebugChannelS3Library, "mOrvS3LibPrivateData is NULL\n");
    return;
  }
  if (OrvS3LibCheckTable() != kOrvS3TableGood) return;

  WriteTableField<UINT16>(table, ReadTableField<UINT64>(table, kOrvS3TableEndOffsetField),
                          kOrvS3TableTerminator);

  const UINT64 buffer = PcdGet64(mLibraryTables.BootServices, kPcdTokenOrvS3CommBuffer);
  if (buffer == 0) {
    FatalStop(kStopS3NoCommBuffer);
    return;
  }
  auto* message = reinterpret_cast<ORV_S3_SMM_MESSAGE*>(buffer);
  base::ZeroBytes(message, sizeof *message);
  message->Header.HeaderGuid = kOrvS3SmmHandlerGuid;
  message->Header.MessageLength = kOrvS3SmmMessageDataLength;
  message->Function = kOrvS3SmmFunctionHandOff;
  message->PrivateData = reinterpret_cast<UINT64>(mOrvS3LibPrivateData);

  VOID* interface = nullptr;
  if (bs->LocateProtocol(&EFI_SMM_COMMUNICATION_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) {
    FatalStop(kStopS3SmmCommunicationLocate);
  }
  if (interface == nullptr) {
    DebugPrint(kDebugChannelS3Library, "OrvS3SaveLib locate SmmCommunicationProtocol fail \n");
    return;
  }
  auto* smm = static_cast<EFI_SMM_COMMUNICATION_PROTOCOL*>(interface);
  UINTN size = sizeof *message;
  smm->Communicate(smm, message, &size);  // the SMM side takes the table over

  mOrvS3LibPrivateData->TableHandedOff = 1;
  // Table keeps its value: after the hand-off the private data belongs to
  // the SMM side, and nothing here reads it again.
  bs->FreePool(reinterpret_cast<VOID*>(table));
}
