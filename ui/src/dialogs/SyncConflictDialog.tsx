import { Modal } from '../components/Modal';

export interface SyncConflictDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

// Placeholder until this dialog lands.
export function SyncConflictDialog({ isOpen, onClose }: SyncConflictDialogProps) {
  return <Modal isOpen={isOpen} onClose={onClose} title="Sync Conflicts" testId="dialog-conflicts" />;
}
