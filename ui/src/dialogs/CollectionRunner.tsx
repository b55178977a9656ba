import type { Collection, SavedRequest } from '../api/types';
import { Modal } from '../components/Modal';

export interface CollectionRunnerProps {
  isOpen: boolean;
  onClose: () => void;
  collection: Collection | null;
  requests: SavedRequest[];
}

// Placeholder until the collection runner lands.
export function CollectionRunner({ isOpen, onClose, collection, requests }: CollectionRunnerProps) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Collection Runner" testId="dialog-runner">
      {collection ? `${collection.name}: ${requests.length} request(s)` : null}
    </Modal>
  );
}
