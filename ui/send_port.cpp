// The send terminal's CComPort behind ISendPort.
#include "ui/send_port.h"

#include "platform/device_io.h"
#include "protocol/ntddser.h"
#include "ui/com_port.h"

// ERROR_SUCCESS, returned by a write the time-out cut short, and ERROR_OPERATION_ABORTED both
// leave the port usable. WriteAll and the file sender end a transfer only on any other code.
bool IsPortFailure(std::uint32_t error) {
  return error != platform::ERROR_SUCCESS && error != platform::ERROR_OPERATION_ABORTED;
}

bool CComSendPort::IsOpen() const { return m_port.IsOpen(); }

bool CComSendPort::Open(const std::wstring& name, std::uint32_t& error) {
  // Cleared first, so a successful open leaves ERROR_SUCCESS.
  error = platform::ERROR_SUCCESS;
  if (!m_port.SetName(name)) {
    // A name the port refuses while it is open is reported as access denied; otherwise the name
    // itself is taken as invalid.
    error = m_port.IsOpen() ? platform::ERROR_ACCESS_DENIED : platform::ERROR_INVALID_NAME;
    return false;
  }
  if (m_port.Open()) return true;
  // The port's own code for the failed open, handed on to the caller.
  error = m_port.LastOpenError();
  return false;
}

bool CComSendPort::Close() { return m_port.Close(); }

int CComSendPort::Write(const void* data, std::uint32_t length, std::uint32_t& error) {
  return m_port.Write(data, length, error);
}

bool CComSendPort::SetTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant,
                               std::uint32_t writeMultiplier, std::uint32_t writeConstant) {
  return m_port.SetTimeouts(readInterval, readMultiplier, readConstant, writeMultiplier, writeConstant);
}

bool CComSendPort::SetBaudRate(std::uint32_t rate) {
  // The port's own SetBaudRate does not say whether the driver took the rate.
  return m_port.DeviceIoControl(IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof rate, nullptr, 0);
}

std::uint32_t CComSendPort::GetBaudRate() { return m_port.GetBaudRate(); }

bool CComSendPort::SetLineControl(std::uint8_t stopBits, std::uint8_t parity, std::uint8_t wordLength) {
  return m_port.SetLineControl(stopBits, parity, wordLength);
}

bool CComSendPort::GetLineControl(std::uint8_t& stopBits, std::uint8_t& parity, std::uint8_t& wordLength) {
  return m_port.GetLineControl(stopBits, parity, wordLength);
}

bool CComSendPort::SetHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace, std::int32_t xonLimit,
                               std::int32_t xoffLimit) {
  return m_port.SetHandflow(controlHandShake, flowReplace, xonLimit, xoffLimit);
}

bool CComSendPort::GetHandflow(std::uint32_t& controlHandShake, std::uint32_t& flowReplace, std::int32_t& xonLimit,
                               std::int32_t& xoffLimit) {
  return m_port.GetHandflow(controlHandShake, flowReplace, xonLimit, xoffLimit);
}
