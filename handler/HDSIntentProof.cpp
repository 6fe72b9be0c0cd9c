#include "handler/HDSIntentProof.h"

#include <algorithm>

#include "array/HDSParseLdev.h"
#include "handler/HDSCommandHandlerInternal.h"

namespace zrhds_handler {

namespace {

// A pair that never held snapshot data: only the job that added it knows it.
bool neverSplit(const HDSSnapshotGroupInfo& row) {
  return row.status == ZR_HDS_PAIR_STATE_PAIR || row.status == ZR_HDS_PAIR_STATE_COPY;
}

Verdict verdict(Proof proof, Reason reason = Reason::kNone) {
  Verdict v;
  v.proof = proof;
  v.reason = reason;
  return v;
}

// How an entry handed to the host stands before the array is asked.
enum class Handed {
  kNot,        // not handed over, or taken over now: judged as any entry
  kNeverKept,  // the host never kept it: judged as a dead job's entry
  kReported,   // the host may keep it elsewhere: left and reported
  kWaits,      // for a job of its snapshot
};

bool hasPrefix(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

Handed handedState(const ZRHDSIntentRecord& record, const ZRHDSIntentEntry& entry,
                   const IntentContext& context) {
  if (!entry.stored || context.takeOver) return Handed::kNot;
  if (!entry.ldev.empty()) {
    const auto snapshot = context.jobSnapshots.find(pairKey(entry.pvol, entry.mu));
    if (snapshot == context.jobSnapshots.end() || snapshot->second.device != entry.device) {
      return Handed::kWaits;
    }
    return snapshot->second.mapNamed.empty() ? Handed::kNeverKept : Handed::kReported;
  }
  if (context.preparePrefix.empty() ||
      context.jobSources.count(sourceKey(entry.pvol, entry.device)) == 0) {
    return Handed::kWaits;
  }
  return hasPrefix(record.group, context.preparePrefix) ? Handed::kNeverKept : Handed::kReported;
}

// The association one row of an S-VOL's pair listing shows; false when the
// row shows the LDEV as a P-VOL or is no row of it at all.
bool associationOf(const HDSSnapshotGroupInfo& row, const std::string& ldev, std::string& pvol) {
  if (!row.isPvol && row.ldevId == ldev) {
    pvol = row.partnerLdevId;
    return true;
  }
  if (row.isPvol && row.ldevId != ldev && row.partnerLdevId == ldev) {
    pvol = row.ldevId;
    return true;
  }
  return false;
}

Verdict judgeSvol(const ZRHDSIntentEntry& entry, const ArrayView& view,
                  const IntentContext& context, Handed handed) {
  if (!context.takeOver && context.hostSvols.count(entry.ldev) != 0) return verdict(Proof::kHosts);
  if (context.namedSvols.count(entry.ldev) != 0) return verdict(Proof::kHosts);
  if (handed == Handed::kWaits) return verdict(Proof::kHanded);
  if (handed == Handed::kReported) {
    Verdict v = verdict(Proof::kNotProven, Reason::kHandedMayBeKept);
    v.mapNamed = context.jobSnapshots.at(pairKey(entry.pvol, entry.mu)).mapNamed;
    return v;
  }
  if (!view.listed) return verdict(Proof::kNeedsListing);
  const HDSLdevInfo* ldev = view.ldev;
  if (ldev == nullptr) return verdict(Proof::kNotProven, Reason::kNotListed);
  if (ldev->volAttr == HDS_VOL_ATTR_UNDEFINED || ldev->volType == kVolTypeUndefined) {
    return verdict(Proof::kNothingThere);
  }
  // The job's: its label, or no label yet on an LDEV whose add the array
  // accepted (the label follows only once the array proves it the job's).
  const bool labelled = ldev->label == hdsparse::listedLabel(entry.label);
  if ((!labelled && !(entry.made && ldev->label.empty())) ||
      ldev->capacityBlocks != entry.capacity) {
    const bool unlabelled = ldev->label.empty() && ldev->capacityBlocks == entry.capacity;
    Verdict v = verdict(Proof::kNotProven, unlabelled ? Reason::kUnlabelled : Reason::kOtherLabel);
    v.shownLabel = ldev->label;
    v.shownBlocks = ldev->capacityBlocks;
    return v;
  }
  if (context.sources.count(entry.ldev) != 0) return verdict(Proof::kNotProven, Reason::kSource);
  for (const HDSLunInfo& path : ldev->ports) {
    const std::string hostGroup = path.port + "-" + path.hostGroupId;
    const std::vector<std::string>& named = entry.hostGroups;
    if (!entry.hostGroupsRecorded ||
        std::find(named.begin(), named.end(), hostGroup) == named.end()) {
      Verdict v = verdict(Proof::kNotProven, Reason::kForeignPath);
      v.hostGroup = hostGroup;
      return v;
    }
  }
  if (view.pairs == nullptr) return verdict(Proof::kNeedsPairs);
  for (const HDSSnapshotGroupInfo& row : *view.pairs) {
    std::string pvol;
    if (!associationOf(row, entry.ldev, pvol)) return verdict(Proof::kNotProven, Reason::kPvol);
    if (pvol != entry.pvol || row.muNumber != entry.mu) {
      Verdict v = verdict(Proof::kNotProven, Reason::kAssociatedElsewhere);
      v.otherPvol = pvol;
      v.otherMu = row.muNumber;
      return v;
    }
  }
  if (handed == Handed::kNeverKept) {
    // The device holds the snapshot only where the array shows it in the
    // group the device's stored metadata names (stored metadata is input).
    const std::string& group = context.jobSnapshots.at(pairKey(entry.pvol, entry.mu)).group;
    const bool shown =
        !view.pairs->empty() &&
        std::all_of(view.pairs->begin(), view.pairs->end(), [&](const HDSSnapshotGroupInfo& row) {
          return !group.empty() && row.snapshotGroupName == group;
        });
    if (!shown) return verdict(Proof::kNotProven, Reason::kHandedElsewhere);
  }
  Verdict out = verdict(Proof::kProven);
  out.neverKept = handed == Handed::kNeverKept;
  return out;
}

// Why the group entry's pairs (out.pairs) are not proven the dead job's
// (out.reason; kNone when they are).
void groupRefusal(const ZRHDSIntentRecord& record, const ZRHDSIntentEntry& entry, Verdict& out,
                  const IntentContext& context) {
  const std::string pvolKey = groupPvolKey(record.group, entry.pvol);
  // A device of the running job names a pair of the P-VOL there without its
  // MU: any of these pairs may be the one the host stores.
  if (context.hostWithoutMu.count(pvolKey) != 0) {
    out.reason = Reason::kHostWithoutMu;
    return;
  }
  // Without its MU, an entry in a group that other jobs use is told from
  // their pairs only by the lock the recovery holds: every live job of this
  // host has its new pairs' MUs on record before it gives the lock back.
  if (entry.mu.empty() && record.reused) {
    if (context.liveWithoutMu.count(pvolKey) != 0) {
      out.reason = Reason::kLiveWithoutMu;
      return;
    }
    if (out.pairs.size() > 1) {
      out.reason = Reason::kMorePairs;
      return;
    }
  }
  for (const HDSSnapshotGroupInfo* row : out.pairs) {
    if (neverSplit(*row)) continue;
    out.reason = Reason::kSplit;
    out.status = row->status;
    return;
  }
}

Verdict judgeGroup(const ZRHDSIntentRecord& record, const ZRHDSIntentEntry& entry,
                   const ArrayView& view, const IntentContext& context, Handed handed) {
  // The running job's device names the pair: at its MU, or (an entry
  // without one) the group for the P-VOL.
  if (entry.stored && !context.takeOver &&
      (entry.mu.empty()
           ? context.hostPvols.count(groupPvolKey(record.group, entry.pvol)) != 0
           : context.namedPairs.count(groupPairKey(record.group, entry.pvol, entry.mu)) != 0)) {
    return verdict(Proof::kHosts);
  }
  if (handed == Handed::kWaits) return verdict(Proof::kHanded);
  if (view.pairs == nullptr) return verdict(Proof::kNeedsListing);
  Verdict out = verdict(Proof::kNothingThere);
  const std::set<std::string> existing(record.existingKeys.begin(), record.existingKeys.end());
  bool named = false, snapped = false;
  for (const HDSSnapshotGroupInfo& row : *view.pairs) {
    if (row.ldevId != entry.pvol || existing.count(pairKey(row)) != 0) continue;
    if (!entry.mu.empty() && row.muNumber != entry.mu) continue;
    if (context.namedPairs.count(groupPairKey(record.group, row.ldevId, row.muNumber)) != 0) {
      named = true;
      continue;
    }
    // A handed pair that was snapped: the host kept it.
    if (handed != Handed::kNot && !neverSplit(row)) {
      snapped = true;
      continue;
    }
    out.pairs.push_back(&row);
  }
  if (out.pairs.empty()) {
    out.proof = named || snapped ? Proof::kHosts : Proof::kNothingThere;
    return out;
  }
  if (handed == Handed::kReported) {
    out.reason = Reason::kKeptElsewhere;
  } else {
    groupRefusal(record, entry, out, context);
  }
  out.proof = out.reason == Reason::kNone ? Proof::kProven : Proof::kNotProven;
  out.neverKept = handed == Handed::kNeverKept;
  return out;
}

}  // namespace

std::string groupPairKey(const std::string& group, const std::string& pvol, const std::string& mu) {
  return group + "|" + pairKey(pvol, mu);
}

std::string groupPvolKey(const std::string& group, const std::string& pvol) {
  return group + "|" + pvol;
}

std::string sourceKey(const std::string& pvol, const std::string& device) {
  return pvol + "|" + device;
}

Verdict judgeEntry(const ZRHDSIntentRecord& record, const ZRHDSIntentEntry& entry,
                   const ArrayView& view, const IntentContext& context) {
  const Handed handed = handedState(record, entry, context);
  return entry.ldev.empty() ? judgeGroup(record, entry, view, context, handed)
                            : judgeSvol(entry, view, context, handed);
}

}  // namespace zrhds_handler
