// The send terminal's view of its serial port: the few requests its line
// settings, sends and file transfers make. The terminal's port is a CComPort
// (CComSendPort below); tests give the plain models a port of their own.
#pragma once

#include <cstdint>
#include <string>

class CComPort;

class ISendPort {
 public:
  virtual ~ISendPort() = default;

  virtual bool IsOpen() const = 0;
  // Opens the port named `name`; on failure `error` holds the Win32 error.
  virtual bool Open(const std::wstring& name, std::uint32_t& error) = 0;
  virtual bool Close() = 0;
  // Bytes written; 0 when closed or when the request fails. `error` is the
  // request's Win32 error: ERROR_SUCCESS also when the port's time-out cut the
  // write short (the port may take the rest later), ERROR_OPERATION_ABORTED
  // for a write a purge or a line error ended, another value when the port
  // failed it (closed, or a device that went away).
  virtual int Write(const void* data, std::uint32_t length, std::uint32_t& error) = 0;
  virtual bool SetTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant,
                           std::uint32_t writeMultiplier, std::uint32_t writeConstant) = 0;
  virtual bool SetBaudRate(std::uint32_t rate) = 0;
  // 0 when the request fails.
  virtual std::uint32_t GetBaudRate() = 0;
  virtual bool SetLineControl(std::uint8_t stopBits, std::uint8_t parity, std::uint8_t wordLength) = 0;
  // The outputs are untouched on failure.
  virtual bool GetLineControl(std::uint8_t& stopBits, std::uint8_t& parity, std::uint8_t& wordLength) = 0;
  virtual bool SetHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace, std::int32_t xonLimit,
                           std::int32_t xoffLimit) = 0;
  virtual bool GetHandflow(std::uint32_t& controlHandShake, std::uint32_t& flowReplace, std::int32_t& xonLimit,
                           std::int32_t& xoffLimit) = 0;
};

// Whether a write that took nothing with `error` failed for good (the port's
// device went away, or the port closed): neither the port's time-out, which
// ends a write with ERROR_SUCCESS, nor an abort by a purge or a line error,
// after which the port takes data again.
bool IsPortFailure(std::uint32_t error);

// The terminal's CComPort behind ISendPort.
class CComSendPort : public ISendPort {
 public:
  explicit CComSendPort(CComPort& port) : m_port(port) {}

  bool IsOpen() const override;
  bool Open(const std::wstring& name, std::uint32_t& error) override;
  bool Close() override;
  int Write(const void* data, std::uint32_t length, std::uint32_t& error) override;
  bool SetTimeouts(std::uint32_t readInterval, std::uint32_t readMultiplier, std::uint32_t readConstant,
                   std::uint32_t writeMultiplier, std::uint32_t writeConstant) override;
  bool SetBaudRate(std::uint32_t rate) override;
  std::uint32_t GetBaudRate() override;
  bool SetLineControl(std::uint8_t stopBits, std::uint8_t parity, std::uint8_t wordLength) override;
  bool GetLineControl(std::uint8_t& stopBits, std::uint8_t& parity, std::uint8_t& wordLength) override;
  bool SetHandflow(std::uint32_t controlHandShake, std::uint32_t flowReplace, std::int32_t xonLimit,
                   std::int32_t xoffLimit) override;
  bool GetHandflow(std::uint32_t& controlHandShake, std::uint32_t& flowReplace, std::int32_t& xonLimit,
                   std::int32_t& xoffLimit) override;

 private:
  CComPort& m_port;
};
