// Serial control-code decoder: a header line naming the control code of a
// device-control record, then one line per field of the structure the request
// carried in or the completion carried out, written through a writer. The line
// view, its files, the table view's tooltips and the compare dialog use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/irp_record.h"

namespace writer {
class Interface;
}

// One entry of a flag table: a mask (or, for an exact-match table, a value).
struct FlagName {
  std::uint32_t mask;
  const wchar_t* name;
};

// "(A | B)" of the entries in table order that share a bit with `value`; empty
// when none does.
std::wstring FormatFlagList(std::uint32_t value, std::span<const FlagName> table);

// "(name)" of the first entry equal to `value`; empty when none is.
std::wstring FormatExactName(std::uint32_t value, std::span<const FlagName> table);

// Writes the header line and the detail lines of a device-control record. The
// record stays alive while it is decoded, whatever the store does meanwhile.
// A cancelled or failed record, data shorter than its structure, or a code
// without a decoder gives the header line alone.
void DescribeIoctl(writer::Interface& writer, const IrpRecordPtr& record, bool withDescription);
// The same with the record's pair given: the one it had when a view counted
// the lines of its block, which the store may have let go since.
void DescribeIoctl(writer::Interface& writer, const IrpRecordPtr& record, bool withDescription,
                   const IrpRecordPtr& pair);

// Whether the decoder of `record` reads its pair's data (the completion of a
// request that sets a value shows the value its request carried).
bool DecodesFromPair(const IrpRecord& record);

// The parts of DescribeIoctl for a caller that writes a long dump a few rows
// at a time. DecoderDumpSource is the record whose data the decoder of
// `record` dumps in rows rather than reading fields (an immediate character
// shows its pair's bytes), or null when the decoder writes fields or nothing;
// the result keeps that record alive whatever the store does to the link.
// When it is not null, DescribeIoctl writes DescribeIoctlHeader, then
// WriteDecoderDump of the source's data; rows of a dump begin at no offset of
// their own, so the dump may be written in pieces of whole rows.
IrpRecordPtr DecoderDumpSource(const IrpRecordPtr& record);
void DescribeIoctlHeader(writer::Interface& writer, std::uint32_t code, bool withDescription);
void WriteDecoderDump(writer::Interface& writer, std::span<const std::uint8_t> data);
