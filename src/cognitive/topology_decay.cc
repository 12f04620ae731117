/*
 * Ages the shared graph, then saves and returns a snapshot of it.
 */
#include "cognitive/topology_decay.h"

#include <mutex>

#include "cognitive/surface_savers.h"

namespace vesk {

Topology decay_topology(PlasticityState& plasticity, const PersistenceTarget& target, Env& env) {
  {
    std::unique_lock lock(plasticity.mu);
    decay_corecall_weights(plasticity.topology);
  }
  // Recalls may bump edges between the two locks; the copy then holds those bumps too.
  Topology copy;
  LayerSaveTicket ticket;
  {
    std::shared_lock lock(plasticity.mu);
    copy = plasticity.topology;
    ticket = target.saves->ticket();
  }
  (void)save_topology(target, copy, ticket, env);
  return copy;
}

}  // namespace vesk
