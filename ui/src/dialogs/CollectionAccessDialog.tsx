import type { Collection } from '../api/types';
import { Modal } from '../components/Modal';

export interface CollectionAccessDialogProps {
  collection: Collection | null;
  onClose: () => void;
}

// Placeholder until the access dialog lands: same name and properties.
export function CollectionAccessDialog({ collection, onClose }: CollectionAccessDialogProps) {
  return <Modal isOpen={!!collection} onClose={onClose} title="Kelola Akses" testId="dialog-collection-access" />;
}
