/*
 * Maps each Outcome to the fixed name used in logs; reply_ending_name renames the two outcomes
 * that tell how a reply line ended.
 */
#include "link/link_result.h"

namespace zel {

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "Ok";
    case Outcome::Timeout: return "Timeout";
    case Outcome::TooLong: return "TooLong";
    case Outcome::DeviceGone: return "DeviceGone";
    case Outcome::NotOpen: return "NotOpen";
    case Outcome::Cancelled: return "Cancelled";
    case Outcome::PacketLost: return "PacketLost";
    case Outcome::WriteFailed: return "WriteFailed";
    case Outcome::NoReceiver: return "NoReceiver";
    case Outcome::Refused: return "Refused";
  }
  // Reached only for a value outside the enumerators, such as one cast from an arbitrary byte.
  return "?";
}

const char* reply_ending_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "CRReceived";
    case Outcome::TooLong: return "TooManyChars";
    default: return outcome_name(outcome);
  }
}

}  // namespace zel
