import type { Collection } from '../api/types';
import { Modal } from '../components/Modal';

export interface MockServerManagerProps {
  isOpen: boolean;
  onClose: () => void;
  collections: Collection[];
  preselectedCollectionId?: string | null;
}

// Placeholder until this dialog lands.
export function MockServerManager({ isOpen, onClose }: MockServerManagerProps) {
  return <Modal isOpen={isOpen} onClose={onClose} title="Local Mock Servers" testId="dialog-mock-servers" />;
}
