import { Modal } from '../components/Modal';

export interface ImportDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

// Placeholder until this dialog lands.
export function ImportDialog({ isOpen, onClose }: ImportDialogProps) {
  return <Modal isOpen={isOpen} onClose={onClose} title="Import" testId="dialog-import" />;
}
