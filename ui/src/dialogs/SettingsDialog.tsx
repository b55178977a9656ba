import { Modal } from '../components/Modal';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onOpenOnboarding: () => void;
}

// Placeholder until this dialog lands.
export function SettingsDialog({ isOpen, onClose }: SettingsDialogProps) {
  return <Modal isOpen={isOpen} onClose={onClose} title="Settings" testId="dialog-settings" />;
}
